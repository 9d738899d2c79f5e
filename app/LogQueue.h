#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sitelark {

/// An unbounded first-in first-out queue of log messages. Any thread may push; any thread may
/// take. Never blocks beyond its short internal lock; throws only std::bad_alloc.
class LogQueue {
public:
    /// Appends one message at the back.
    void push(std::string msg)
    {
        std::lock_guard guard(_mutex);
        _messages.push_back(std::move(msg));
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

private:
    std::mutex _mutex;
    std::deque<std::string> _messages;
};

}  // namespace sitelark
