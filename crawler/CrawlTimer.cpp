#include "crawler/CrawlTimer.h"

namespace sitelark {

CrawlTimer::~CrawlTimer()
{
    join();
}

void CrawlTimer::start(std::chrono::milliseconds after, std::function<void()> on_expiry)
{
    const auto deadline = std::chrono::steady_clock::now() + after;
    _thread = std::thread([this, deadline, on_expiry = std::move(on_expiry)] {
        {
            std::unique_lock lock(_mutex);
            if (_cv.wait_until(lock, deadline, [this] { return _cancelled; }))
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
    if (_thread.joinable())
        _thread.join();
}

}  // namespace sitelark
