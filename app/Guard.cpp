#include "app/Guard.h"

#include <cstdio>
#include <exception>

namespace sitelark {

void run_guarded(const char* where, const std::function<void()>& body) noexcept
{
    // stdio rather than iostreams: it cannot throw, and a report must never fail the window.
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Sitelark: %s failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "Sitelark: %s failed: unknown error\n", where);
    }
    std::fflush(stderr);
}

}  // namespace sitelark
