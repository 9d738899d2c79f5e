#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sitelark {

/// An unbounded first-in first-out queue of log messages. Any thread may push; any thread may
/// pop. Never blocks beyond its short internal lock; throws only std::bad_alloc.
class LogQueue {
public:
    /// Appends one message at the back.
    void push(std::string msg)
    {
        std::lock_guard guard(_mutex);
        _messages.push_back(std::move(msg));
    }

    /// Takes the front message without waiting; nothing when the queue is empty.
    std::optional<std::string> try_pop()
    {
        std::lock_guard guard(_mutex);
        if (_messages.empty())
            return std::nullopt;
        std::string msg = std::move(_messages.front());
        _messages.pop_front();
        return msg;
    }

    /// Takes up to `most` messages from the front, oldest first, without waiting. One hold of
    /// the lock for the lot: the taker never queues behind the pushing threads once per message.
    std::vector<std::string> take(std::size_t most)
    {
        std::vector<std::string> taken;
        taken.reserve(most);
        std::lock_guard guard(_mutex);
        while (taken.size() < most && !_messages.empty()) {
            taken.push_back(std::move(_messages.front()));
            _messages.pop_front();
        }
        return taken;
    }

    /// The number of waiting messages at this moment.
    std::size_t size() const
    {
        std::lock_guard guard(_mutex);
        return _messages.size();
    }

private:
    mutable std::mutex _mutex;
    std::deque<std::string> _messages;
};

}  // namespace sitelark
