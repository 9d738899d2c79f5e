#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace sitelark {

/// Calls a function once, on a thread of its own, when a time has passed, unless cancelled
/// first. start and join from one thread; cancel from any thread, the function's included.
class CrawlTimer {
public:
    CrawlTimer() = default;
    /// Cancels and joins.
    ~CrawlTimer();
    CrawlTimer(const CrawlTimer&) = delete;
    CrawlTimer& operator=(const CrawlTimer&) = delete;

    /// Calls `on_expiry` after `after` unless cancel() comes first. Once only.
    void start(std::chrono::milliseconds after, std::function<void()> on_expiry);
    /// Ends the wait; the function is not called when it has not been yet.
    void cancel();
    /// Cancels and waits for the thread; not from the function.
    void join();

private:
    std::mutex _mutex;
    std::condition_variable_any _cv;
    bool _cancelled = false;
    std::jthread _thread;  // last: stopped and joined before what it uses goes
};

}  // namespace sitelark
