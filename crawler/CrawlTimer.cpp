/*
 * Runs a function on a separate thread once a deadline passes, unless cancel, join or destruction
 * ends the wait first.
 */
#include "crawler/CrawlTimer.h"

namespace sitelark {

CrawlTimer::~CrawlTimer()
{
    join();
}

void CrawlTimer::start(std::chrono::milliseconds after, std::function<void()> on_expiry)
{
    const auto deadline = std::chrono::steady_clock::now() + after;
    _thread = std::jthread(
        [this, deadline, on_expiry = std::move(on_expiry)](const std::stop_token& stop) {
            {
                std::unique_lock lock(_mutex);
                // True means cancelled; false means the deadline passed or a stop was requested,
                // so the stop token is checked as well. The lock is released before the function
                // runs, so that it may call cancel itself.
                if (_cv.wait_until(lock, stop, deadline, [this] { return _cancelled; }) ||
                    stop.stop_requested())
                    return;
            }
            try {
                on_expiry();
            } catch (...) {
                // Nothing may escape the thread; the function reports its own failures.
            }
        });
}

void CrawlTimer::cancel()
{
    {
        std::lock_guard lock(_mutex);
        _cancelled = true;
    }
    _cv.notify_all();
}

void CrawlTimer::join()
{
    cancel();
    if (_thread.joinable()) {
        _thread.request_stop();
        _thread.join();
    }
}

}  // namespace sitelark
