#pragma once

#include "crawler/CrawlTask.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace sitelark {

/// An unbounded FIFO of crawl tasks that counts unfinished tasks: each put adds one, each
/// task_done takes one away, and wait_finished returns when the count is zero. close()
/// abandons whatever is still queued: it wakes every waiter at once, get() hands out nothing
/// more and wait_finished() returns, so a stopped crawl cannot leave anyone waiting. One mutex
/// guards everything and every wait re-tests its condition under it, so no wake-up is lost.
/// All operations may be called from any thread; none throws but std::bad_alloc.
class TaskQueue {
public:
    /// Appends a task and counts it unfinished.
    void put(CrawlTask task);

    /// Takes the oldest task, waiting at most `timeout`; nothing on timeout or once closed.
    std::optional<CrawlTask> get(std::chrono::milliseconds timeout);

    /// Reports one taken task finished; wakes wait_finished when none is left.
    void task_done();

    /// Blocks until no task is unfinished or the queue was closed.
    void wait_finished();

    /// Abandons the queued tasks (they stay in memory, never handed out) and wakes all waiters.
    void close();

    /// Tasks put and not yet reported done.
    std::size_t unfinished() const;

    /// Tasks waiting to be taken.
    std::size_t size() const;

    /// Whether close() was called.
    bool closed() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _not_empty;
    std::condition_variable _finished;
    std::deque<CrawlTask> _tasks;
    std::size_t _unfinished = 0;
    bool _closed = false;
};

}  // namespace sitelark
