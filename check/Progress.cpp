/*
 * Draws a single status line on stderr and keeps rewriting it in place. update limits how often
 * that happens, has format build the text, and cuts it to the terminal's width; clear wipes it.
 * `_shown` links the two: it records whether a line is on screen.
 */
#include "check/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace sitelark {

bool ProgressLine::wanted(bool quiet) noexcept
{
    return !quiet && ::isatty(STDERR_FILENO) == 1;
}

std::string ProgressLine::format(std::int64_t done, std::int64_t queued, std::int64_t errors,
                                 Clock::duration elapsed)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    // Whole seconds are cut, not rounded, and minutes never roll into hours: 3725.9 s shows as
    // 62:05.
    const auto whole = static_cast<long long>(seconds);
    char line[160];
    std::snprintf(line, sizeof line,
                  "%lld done, %lld queued, %.1f pages/s, %lld error%s, %lld:%02lld elapsed",
                  static_cast<long long>(done), static_cast<long long>(queued), rate,
                  static_cast<long long>(errors), errors == 1 ? "" : "s", whole / 60, whole % 60);
    return line;
}

void ProgressLine::update(std::int64_t done, std::int64_t queued, std::int64_t errors,
                          Clock::duration elapsed)
{
    if (!_enabled) {
        return;
    }
    const Clock::time_point now = Clock::now();
    // Testing `_shown` first lets the first draw, and the first after clear, appear without
    // waiting.
    if (_shown && now - _last < std::chrono::milliseconds(250)) {
        return;
    }
    _last = now;
    std::string line = format(done, queued, errors, elapsed);
    winsize size{};
    // At 80 columns a line of 80 or more is cut to 79. If the width cannot be read or is 0, the
    // line stays whole.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 &&
        line.size() >= size.ws_col) {
        line.resize(size.ws_col - 1u);  // a wrapped line could not be redrawn in place
    }
    // Erasing to the end of the row keeps the tail of a longer previous line from showing.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    _shown = true;
}

void ProgressLine::clear()
{
    if (_shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        _shown = false;
    }
}

}  // namespace sitelark
