// sitelark-check: the command-line link checker.
#include "check/Check.h"
#include "check/CheckOptions.h"

int main(int argc, char** argv)
{
    const sitelark::ParsedCommandLine parsed = sitelark::parse_command_line(argc, argv);
    if (!parsed.options) {
        return parsed.exit_status;
    }
    return sitelark::run_check(*parsed.options);
}
