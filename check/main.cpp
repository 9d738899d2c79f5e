// sitelark-check: the command-line link checker.
#include "check/Check.h"
#include "check/CheckOptions.h"

#include <csignal>

int main(int argc, char** argv)
{
    // Standard output may be a pipe that its reader closes early (`| head`): a write then fails
    // with EPIPE, the summary stops, and the reports and the exit status still come.
    std::signal(SIGPIPE, SIG_IGN);
    const sitelark::ParsedCommandLine parsed = sitelark::parse_command_line(argc, argv);
    if (!parsed.options) {
        return parsed.exit_status;
    }
    return sitelark::run_check(*parsed.options);
}
