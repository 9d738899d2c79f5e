#include "crawler/TaskQueue.h"

#include <utility>

namespace sitelark {

void TaskQueue::put(CrawlTask task)
{
    {
        std::lock_guard lock(_mutex);
        _tasks.push_back(std::move(task));
        ++_unfinished;
    }
    _not_empty.notify_one();
}

std::optional<CrawlTask> TaskQueue::get(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(_mutex);
    if (!_not_empty.wait_for(lock, timeout, [this] { return _closed || !_tasks.empty(); }))
        return std::nullopt;
    if (_closed)
        return std::nullopt;
    CrawlTask task = std::move(_tasks.front());
    _tasks.pop_front();
    return task;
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
    return _tasks.size();
}

bool TaskQueue::closed() const
{
    std::lock_guard lock(_mutex);
    return _closed;
}

}  // namespace sitelark
