/*
 * Keeps one next free time per location and reserves it under the lock before sleeping, so that
 * concurrent callers get different slots.
 */
#include "crawler/RateLimiter.h"

#include <algorithm>

namespace sitelark {

bool RateLimiter::wait_turn(const std::string& location, Clock::duration interval)
{
    std::unique_lock lock(_mutex);
    if (_stopped)
        return false;
    const Clock::time_point now = Clock::now();
    Clock::time_point slot = now;
    if (const auto found = _next.find(location); found != _next.end())
        slot = std::max(now, found->second);
    // At an interval of 1 s, three calls at time 0 get slots 0, 1 and 2 s. An unspaced location
    // with no hold ahead stores nothing.
    if (interval > Clock::duration::zero() || slot > now)
        _next[location] = slot + interval;
    if (slot <= now)
        return true;  // no wait: no need to sleep on the condition
    return !_stopped_cv.wait_until(lock, slot, [this] { return _stopped; });
}

void RateLimiter::hold_until(const std::string& location, Clock::time_point until)
{
    std::lock_guard lock(_mutex);
    Clock::time_point& next = _next[location];
    // The later time wins, so a short hold never cuts a longer one.
    next = std::max(next, until);
}

bool RateLimiter::sleep_until(Clock::time_point until)
{
    std::unique_lock lock(_mutex);
    return !_stopped_cv.wait_until(lock, until, [this] { return _stopped; });
}

void RateLimiter::stop()
{
    {
        std::lock_guard lock(_mutex);
        _stopped = true;
    }
    _stopped_cv.notify_all();
}

}  // namespace sitelark
