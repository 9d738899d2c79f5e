#pragma once

#include <pthread.h>
#include <functional>
#include <stop_token>
#include <thread>

namespace sitelark {

/// Turns SIGINT, SIGTERM and SIGHUP into a call on a thread of its own, so that nothing but the
/// wake-up happens in signal context. The first signal calls `on_first` with its number; a second
/// one ends the process at once with status 128 + its number.
class SignalWatcher {
public:
    /// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and starts the watching thread. Call
    /// it before any other thread starts, so that all of them inherit the mask. Main thread.
    explicit SignalWatcher(std::function<void(int)> on_first);
    /// Stops the watching thread and joins it; the signals stay blocked.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    void _watch(const std::stop_token& stop);

    std::function<void(int)> _on_first;
    std::jthread _thread;  // last: joined before `_on_first` goes
};

}  // namespace sitelark
