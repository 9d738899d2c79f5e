#pragma once

#include <functional>
#include <memory>

namespace sitelark {

/// Runs jobs one after another, in the order posted, on one thread that lives as long as the
/// object and then finishes the jobs still queued on its own: the destructor never waits.
///
/// The catalogue reader reads the window's large query results here. The allocator serves each
/// thread from one of its pools and keeps freed memory in the pool it came from; results read on
/// a fresh thread each time would leave a table's worth of freed memory in every pool in turn.
/// Read, and later freed, on this one thread, each result reuses the memory of the one before.
class JobThread {
public:
    /// Starts the thread. Throws std::system_error.
    JobThread();
    /// Lets the thread end once the queued jobs have run; does not wait for them.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    /// Queues `job`; any thread. A job that throws is reported on the standard error stream
    /// and the next one runs. Throws only std::bad_alloc.
    void post(std::function<void()> job);

private:
    struct State;
    std::shared_ptr<State> _state;
};

}  // namespace sitelark
