#pragma once

#include <sys/types.h>

#include <string>

namespace sitelark::test {

/// A child process that holds an fcntl write lock on all of `lock_file` (made when missing)
/// until it is killed: another program holding a catalogue's crawl lock. The child makes only
/// async-signal-safe calls, so it may be forked while the test runs threads.
class LockHolderChild {
public:
    /// Returns once the child holds the lock; throws std::runtime_error when it could not.
    explicit LockHolderChild(const std::string& lock_file);
    /// Kills the child unless kill() did.
    ~LockHolderChild();
    LockHolderChild(const LockHolderChild&) = delete;
    LockHolderChild& operator=(const LockHolderChild&) = delete;

    pid_t pid() const noexcept { return _pid; }
    /// Ends the child with SIGKILL, as a crash or the OOM killer would, and reaps it.
    void kill();

private:
    pid_t _pid = -1;
};

}  // namespace sitelark::test
