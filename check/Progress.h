#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sitelark {

/// The live progress line on a terminal's stderr: redrawn in place, at most four times a
/// second, and cleared at the end. A disabled line writes nothing. Main thread.
class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;

    explicit ProgressLine(bool enabled) : _enabled(enabled) {}

    /// Whether progress belongs on this stderr: a terminal, and not --quiet.
    static bool wanted(bool quiet) noexcept;
    /// Whether update draws anything: when not, its figures need not be read.
    bool enabled() const noexcept { return _enabled; }

    /// Redraws the line unless the last draw was less than a quarter second ago.
    void update(std::int64_t done, std::int64_t queued, std::int64_t errors,
                Clock::duration elapsed);
    /// Erases the line if one is shown.
    void clear();

    /// The text of the line, e.g. "42 done, 7 queued, 12.5 pages/s, 1 error, 0:03 elapsed".
    static std::string format(std::int64_t done, std::int64_t queued, std::int64_t errors,
                              Clock::duration elapsed);

private:
    bool _enabled;
    bool _shown = false;
    Clock::time_point _last{};
};

}  // namespace sitelark
