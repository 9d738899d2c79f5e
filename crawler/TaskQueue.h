#pragma once

#include "crawler/CrawlTask.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace sitelark {

/// A FIFO of crawl tasks that counts unfinished tasks: each put adds one, each task_done takes
/// one away, and wait_finished returns when the count is zero. close() abandons whatever is
/// still queued: it wakes every waiter at once, get() hands out nothing more and
/// wait_finished() returns, so a stopped crawl cannot leave anyone waiting. One mutex guards
/// everything and every wait re-tests its condition under it, so no wake-up is lost.
///
/// Spilling: a queue given a Refill holds at most `held` tasks in memory. A task whose row is
/// stored queued and unvisited (its link_id known) that comes while the memory is full, or
/// while tasks spilled before it are still out, is counted but not kept: its row holds it.
/// get() reads spilled tasks back through the Refill, in the order of their rows, once fewer
/// than a quarter of `held` wait in memory. This relies on spilled tasks coming in the order
/// of their rows' ids (a task that does not is kept in memory), so that the rows of the
/// spilled tasks are exactly the queued and unvisited rows of an id range. A Refill that fails
/// abandons the spilled tasks (their rows stay queued) rather than leave them unfinished.
/// All operations may be called from any thread; none throws but std::bad_alloc.
class TaskQueue {
public:
    /// The rows stored queued and not visited whose ids lie in (after, up_to], as tasks with
    /// their link_id, in the order of their ids, at most `count`. May throw.
    using Refill = std::function<std::vector<CrawlTask>(std::int64_t after, std::int64_t up_to,
                                                        std::size_t count)>;

    /// Tasks a spilling queue holds in memory by default.
    static constexpr std::size_t HELD = 8192;

    /// Makes the queue spill beyond `held` tasks (at least 4), reading them back by `refill`.
    /// Call it before the first put.
    void spill_to(Refill refill, std::size_t held = HELD);

    /// Counts `count` tasks spilled already, the queued and unvisited rows with ids in
    /// (after, up_to] (such as the rows a crawl left queued), as if each was put in that order.
    /// Needs a Refill; call it before any other put.
    void put_spilled(std::int64_t after, std::int64_t up_to, std::size_t count);

    /// Appends a task and counts it unfinished.
    void put(CrawlTask task);

    /// Takes the oldest task, waiting at most `timeout`; nothing on timeout or once closed.
    std::optional<CrawlTask> get(std::chrono::milliseconds timeout);

    /// Reports one taken task finished; wakes wait_finished when none is left.
    void task_done();

    /// Blocks until no task is unfinished or the queue was closed.
    void wait_finished();

    /// Abandons the queued tasks (they stay in memory or in their rows, never handed out) and
    /// wakes all waiters.
    void close();

    /// Tasks put and not yet reported done.
    std::size_t unfinished() const;

    /// Tasks waiting to be taken, spilled ones included.
    std::size_t size() const;

    /// Tasks waiting in memory.
    std::size_t held() const;

    /// Whether close() was called.
    bool closed() const;

private:
    /// Reads spilled tasks back; `lock` holds the mutex, released while the Refill runs.
    void _refill(std::unique_lock<std::mutex>& lock);
    /// Forgets `count` spilled tasks that will never be handed out. Under the mutex.
    void _drop_spilled(std::size_t count);

    mutable std::mutex _mutex;
    std::condition_variable _not_empty;
    std::condition_variable _finished;
    std::deque<CrawlTask> _tasks;
    std::size_t _unfinished = 0;
    bool _closed = false;
    Refill _refill_from;
    std::size_t _held = 0;          // tasks kept in memory at most; 0 never spills
    std::size_t _spilled = 0;       // tasks counted and left in their rows
    std::int64_t _spill_after = 0;  // the rows of spilled tasks have ids above this
    std::int64_t _spill_up_to = 0;  // and up to this
    std::int64_t _held_max_id = 0;  // the largest link_id kept in memory
    bool _refilling = false;        // a thread reads spilled tasks back
};

}  // namespace sitelark
