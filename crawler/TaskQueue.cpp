/*
 * Passes crawl tasks between threads, keeping some in a deque and counting the others as a range
 * of row ids that is read back on demand. A put either appends to the deque or widens the range; a
 * get that finds the deque low refills it on its own thread. The unfinished count covers both and
 * falls through task_done or when spilled tasks are dropped. Tasks that arise from another must be
 * put before that one's task_done, or the count may reach zero and release wait_finished early.
 */
#include "crawler/TaskQueue.h"

#include <algorithm>
#include <utility>

namespace sitelark {

void TaskQueue::spill_to(Refill refill, std::size_t held)
{
    std::lock_guard lock(_mutex);
    _refill_from = std::move(refill);
    _held = std::max<std::size_t>(held, 4);
}

void TaskQueue::put_spilled(std::int64_t after, std::int64_t up_to, std::size_t count)
{
    if (count == 0 || up_to <= after)
        return;
    {
        std::lock_guard lock(_mutex);
        if (!_refill_from || _spilled > 0 || !_tasks.empty())
            return;
        _spill_after = after;
        _spill_up_to = up_to;
        _spilled = count;
        _unfinished += count;
    }
    _not_empty.notify_one();
}

void TaskQueue::put(CrawlTask task)
{
    {
        std::lock_guard lock(_mutex);
        ++_unfinished;
        const std::int64_t id = task.link_id;
        // The range must not reach over a row already kept in memory, or the Refill could return
        // that row a second time. With 4 held and ids 1 to 4 in memory, id 5 opens the range (4,
        // 5] and id 6 widens it to (4, 6], even if the deque has drained by then.
        const bool spill = _held > 0 && id > 0 && id > _spill_up_to && id > _held_max_id &&
                           (_spilled > 0 || _tasks.size() >= _held);
        if (spill) {
            if (_spilled == 0)
                _spill_after = id - 1;
            _spill_up_to = id;
            ++_spilled;
        } else {
            _held_max_id = std::max(_held_max_id, id);
            _tasks.push_back(std::move(task));
        }
    }
    _not_empty.notify_one();
}

std::optional<CrawlTask> TaskQueue::get(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(_mutex);
    for (;;) {
        if (_closed)
            return std::nullopt;
        if (_spilled > 0 && !_refilling && _tasks.size() <= _held / 4) {
            _refill(lock);
            continue;
        }
        if (!_tasks.empty()) {
            CrawlTask task = std::move(_tasks.front());
            _tasks.pop_front();
            return task;
        }
        // A timeout ends the call only when this thread can do nothing: with spilled tasks and no
        // refill running, it loops and reads them back itself.
        if (_not_empty.wait_until(lock, deadline) == std::cv_status::timeout && _tasks.empty() &&
            (_spilled == 0 || _refilling))
            return std::nullopt;
    }
}

void TaskQueue::_refill(std::unique_lock<std::mutex>& lock)
{
    _refilling = true;
    const std::int64_t after = _spill_after;
    const std::int64_t up_to = _spill_up_to;
    // Cannot wrap below zero, since get calls this with at most a quarter of the limit in memory.
    const std::size_t count = std::min(_spilled, _held - _tasks.size());
    std::vector<CrawlTask> tasks;
    bool failed = false;
    lock.unlock();
    try {
        tasks = _refill_from(after, up_to, count);
    } catch (...) {
        failed = true;
    }
    lock.lock();
    _refilling = false;
    if (failed) {
        // The rows stay queued and unvisited, for a later crawl to resume.
        _drop_spilled(_spilled);
    } else {
        for (CrawlTask& task : tasks) {
            if (task.link_id <= _spill_after || task.link_id > up_to || _spilled == 0)
                continue;
            _spill_after = task.link_id;
            --_spilled;
            _tasks.push_back(std::move(task));
        }
        // A short answer means the range is used up as far as the copied `up_to`; puts made while
        // the lock was released may have extended it further. For range (4, 10] with 6 spilled,
        // rows 5, 6 and 8 leave 3 counted, which are dropped below so that wait_finished does not
        // wait for them.
        if (tasks.size() < count)
            _spill_after = std::max(_spill_after, up_to);  // nothing more up to there
        // Rows that are no longer queued and unvisited (another program's writes) are gone.
        if (_spill_after >= _spill_up_to)
            _drop_spilled(_spilled);
    }
    _not_empty.notify_all();
}

void TaskQueue::_drop_spilled(std::size_t count)
{
    _spilled -= count;
    _unfinished -= std::min(_unfinished, count);
    if (_unfinished == 0)
        _finished.notify_all();
}

void TaskQueue::task_done()
{
    bool none_left = false;
    {
        std::lock_guard lock(_mutex);
        if (_unfinished > 0)
            --_unfinished;
        none_left = _unfinished == 0;
    }
    if (none_left)
        _finished.notify_all();
}

void TaskQueue::wait_finished()
{
    std::unique_lock lock(_mutex);
    _finished.wait(lock, [this] { return _closed || _unfinished == 0; });
}

void TaskQueue::close()
{
    {
        std::lock_guard lock(_mutex);
        _closed = true;
    }
    _not_empty.notify_all();
    _finished.notify_all();
}

std::size_t TaskQueue::unfinished() const
{
    std::lock_guard lock(_mutex);
    return _unfinished;
}

std::size_t TaskQueue::size() const
{
    std::lock_guard lock(_mutex);
    return _tasks.size() + _spilled;
}

std::size_t TaskQueue::held() const
{
    std::lock_guard lock(_mutex);
    return _tasks.size();
}

bool TaskQueue::closed() const
{
    std::lock_guard lock(_mutex);
    return _closed;
}

}  // namespace sitelark
