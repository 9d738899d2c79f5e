#include "check/Signals.h"

#include <unistd.h>
#include <csignal>

namespace sitelark {

namespace {

/// The signals watched, and SIGUSR2, with which the destructor wakes the thread once it has asked
/// it to stop.
sigset_t watched_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);  // a closed terminal or CI runner ends the check as SIGTERM does
    sigaddset(&set, SIGUSR2);
    return set;
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> on_first) : _on_first(std::move(on_first))
{
    const sigset_t set = watched_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    _thread = std::jthread([this](const std::stop_token& stop) { _watch(stop); });
}

SignalWatcher::~SignalWatcher()
{
    _thread.request_stop();
    pthread_kill(_thread.native_handle(), SIGUSR2);  // sigwait does not see the stop token
}

void SignalWatcher::_watch(const std::stop_token& stop)
{
    const sigset_t set = watched_set();
    bool seen = false;
    while (!stop.stop_requested()) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0 || signal_number == SIGUSR2) {
            continue;  // a wake-up: the loop's condition says whether to end
        }
        if (seen) {
            _exit(128 + signal_number);
        }
        seen = true;
        _on_first(signal_number);
    }
}

}  // namespace sitelark
