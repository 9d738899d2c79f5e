#pragma once

#include <functional>
#include <mutex>

class QObject;

namespace sitelark {

/// Calls that threads which may outlive a GUI-thread object post to it: each runs on the GUI
/// thread as soon as it is free, while the object exists. The object and its threads share the
/// inbox; the object closes it in its destructor, after which posts are dropped.
class Inbox {
public:
    /// An inbox for `owner`, which lives on the GUI thread.
    explicit Inbox(QObject& owner) : _owner(&owner) {}
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    /// Drops every later post. GUI thread, before the owner's QObject part is destroyed.
    void close();
    /// Runs `call` on the owner's thread unless the owner is gone by then. Any thread; throws
    /// only std::bad_alloc.
    void post(std::function<void()> call);

private:
    std::mutex _mutex;
    QObject* _owner;
};

}  // namespace sitelark
