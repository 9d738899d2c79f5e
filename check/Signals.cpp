#include "check/Signals.h"

#include <unistd.h>
#include <csignal>

namespace sitelark {

namespace {

/// The signals watched, and SIGUSR2, with which the destructor wakes the thread to end it.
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
    _thread = std::thread([this] { _watch(); });
}

SignalWatcher::~SignalWatcher()
{
    pthread_kill(_thread.native_handle(), SIGUSR2);
    _thread.join();
}

void SignalWatcher::_watch()
{
    const sigset_t set = watched_set();
    bool seen = false;
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0) {
            continue;
        }
        if (signal_number == SIGUSR2) {
            return;
        }
        if (seen) {
            _exit(128 + signal_number);
        }
        seen = true;
        _on_first(signal_number);
    }
}

}  // namespace sitelark
