#include "WindowLink.h"

#include "SitelarkApp.h"

namespace sitelark {

void WindowLink::detach()
{
    std::lock_guard guard(_mutex);
    _window = nullptr;
}

void WindowLink::post(std::function<void(SitelarkApp&)> call)
{
    // Posted under the lock: the window detaches before its QObject part is destroyed, and
    // destroying a QObject discards the calls still posted to it.
    std::lock_guard guard(_mutex);
    if (!_window)
        return;
    SitelarkApp* window = _window;
    QMetaObject::invokeMethod(
        window, [window, call = std::move(call)] { call(*window); }, Qt::QueuedConnection);
}

std::uint64_t WindowLink::begin_crawl()
{
    std::lock_guard guard(_mutex);
    ++_crawl;
    if (_window)
        _window->is_crawling.store(true);
    return _crawl;
}

void WindowLink::end_crawl(std::uint64_t crawl)
{
    std::lock_guard guard(_mutex);
    if (_window && _crawl == crawl)
        _window->is_crawling.store(false);
}

}  // namespace sitelark
