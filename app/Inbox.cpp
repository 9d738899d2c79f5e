#include "app/Inbox.h"

#include <QMetaObject>
#include <QObject>

namespace sitelark {

void Inbox::close()
{
    std::lock_guard guard(_mutex);
    _owner = nullptr;
}

void Inbox::post(std::function<void()> call)
{
    // Posted under the lock: the owner closes the inbox before its QObject part is destroyed,
    // and destroying a QObject discards the calls still posted to it.
    std::lock_guard guard(_mutex);
    if (_owner)
        QMetaObject::invokeMethod(_owner, std::move(call), Qt::QueuedConnection);
}

}  // namespace sitelark
