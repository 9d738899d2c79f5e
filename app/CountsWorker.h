#pragma once

#include "LinkDB.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace sitelark {

/// Runs the catalogue's counts query on a thread of its own, so that a large catalogue does not
/// hold up the GUI thread. Requests that arrive while a query runs are merged into one more
/// query. Results go to `deliver` on the worker thread, tagged with the latest request's tag; a
/// failed query is reported on the standard error stream and delivers nothing.
class CountsWorker {
public:
    using Deliver = std::function<void(const Counts& counts, std::uint64_t tag)>;

    /// Starts the thread; `db` must outlive the worker. Throws std::system_error.
    CountsWorker(const LinkDB& db, Deliver deliver);
    /// Stops the thread, waiting for a query in progress.
    ~CountsWorker();
    CountsWorker(const CountsWorker&) = delete;
    CountsWorker& operator=(const CountsWorker&) = delete;

    /// Asks for one more query; any thread, never waits for the query.
    void request(std::uint64_t tag);

private:
    void _run(std::stop_token stop);

    const LinkDB& _db;
    Deliver _deliver;
    std::mutex _mutex;
    std::condition_variable_any _wake;
    bool _pending = false;
    std::uint64_t _tag = 0;
    std::jthread _thread;  // last: it starts once everything above is ready
};

}  // namespace sitelark
