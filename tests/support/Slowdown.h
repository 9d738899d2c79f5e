#pragma once

#include <cstdlib>
#include <string>

namespace sitelark::test {

/// How many times longer than on an idle machine a test's wall-clock bounds allow: 5 under the
/// sanitizers, which slow parsing and decoding several times over, else 1; multiplied by
/// SITELARK_TEST_SLOWDOWN when it is set to a number above 1 (a loaded or slow machine). Only
/// the bounds that say a wait ended soon enough scale: the least times (a limit that must hold
/// for its whole length) do not.
inline double slowdown()
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    double factor = 5.0;
#else
    double factor = 1.0;
#endif
    if (const char* extra = std::getenv("SITELARK_TEST_SLOWDOWN")) {
        const double asked = std::strtod(extra, nullptr);
        if (asked > 1.0)
            factor *= asked;
    }
    return factor;
}

}  // namespace sitelark::test
