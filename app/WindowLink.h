#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace sitelark {

class SitelarkApp;

/// What the window shares with the threads that may outlive it (crawl threads and live-refresh
/// queries): posting work to the window while it exists, the identity of the crawl that owns the
/// window's running flag, and a count of those threads. Every member may be called from any
/// thread unless it says otherwise.
class WindowLink {
public:
    explicit WindowLink(SitelarkApp& window) : _window(&window) {}
    WindowLink(const WindowLink&) = delete;
    WindowLink& operator=(const WindowLink&) = delete;

    /// Forgets the window: later posts are dropped. GUI thread, before the window is destroyed.
    void detach();

    /// Runs `call` on the window's thread as soon as it is free, unless the window is gone by
    /// then. Never throws but std::bad_alloc.
    void post(std::function<void(SitelarkApp&)> call);

    /// Gives the running flag to a new crawl and sets it; returns the crawl's identity.
    /// GUI thread.
    std::uint64_t begin_crawl();
    /// Clears the running flag when `crawl` still owns it and the window exists.
    void end_crawl(std::uint64_t crawl);

    /// Counts a thread that uses the catalogue; thread_ended uncounts it.
    void thread_started() noexcept { _threads.fetch_add(1); }
    void thread_ended() noexcept { _threads.fetch_sub(1); }
    /// True while a counted thread has not ended.
    bool threads_running() const noexcept { return _threads.load() > 0; }

private:
    std::mutex _mutex;
    SitelarkApp* _window;
    std::uint64_t _crawl = 0;
    std::atomic<int> _threads{0};
};

}  // namespace sitelark
