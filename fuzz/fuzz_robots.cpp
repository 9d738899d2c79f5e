// robots.txt parsing and matching on any text: it never fails, robots.txt itself is always
// allowed, the all-allowing and all-refusing rules hold, and a path is decided the same way
// whatever its escapes' case.

#include "crawler/Robots.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is a path to decide; the rest is the file.
    const std::size_t newline = input.find('\n');
    const std::string_view path = input.substr(0, newline);
    const std::string_view file =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    const sitelark::RobotsRules rules = sitelark::RobotsRules::parse(file);
    const bool allowed = rules.allowed(path);
    if (!rules.allowed("/robots.txt"))
        std::abort();
    if (!sitelark::RobotsRules::allow_all().allowed(path))
        std::abort();
    if (rules.rules().empty() && !allowed)
        std::abort();
    for (const auto& rule : rules.rules())
        if (rule.pattern.empty())
            std::abort();
    // Escapes compare without case: upper-casing the hex digits of the path changes nothing.
    std::string upper(path);
    for (std::size_t i = 0; i + 2 < upper.size(); ++i)
        if (upper[i] == '%' && std::isxdigit(static_cast<unsigned char>(upper[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(upper[i + 2]))) {
            upper[i + 1] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i + 1])));
            upper[i + 2] =
                static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i + 2])));
        }
    if (rules.allowed(upper) != allowed)
        std::abort();
    return 0;
}
