#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sitelark {

/// Spaces the requests to each network location: a request takes the location's next free slot
/// (at least one interval after the previous slot, and not before a time the server asked to
/// be left alone until) and its worker sleeps until then. Slots are handed out in the order
/// asked, so N workers on one location together keep to the interval. Waits end at once on
/// stop(). All operations may be called from any thread.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    /// Waits for the next slot of `location`, `interval` after the one before (0 for no
    /// spacing). Returns false, at once or from the wait, once stop() was called.
    bool wait_turn(const std::string& location, Clock::duration interval);

    /// Keeps `location` free of requests until `until` (a server's Retry-After).
    void hold_until(const std::string& location, Clock::time_point until);

    /// Sleeps until `until` or until stop(); returns false when stopped.
    bool sleep_until(Clock::time_point until);

    /// Ends every wait, now and later.
    void stop();

private:
    std::mutex _mutex;
    std::condition_variable _stopped_cv;
    bool _stopped = false;
    std::unordered_map<std::string, Clock::time_point> _next;  // location -> next free slot
};

}  // namespace sitelark
