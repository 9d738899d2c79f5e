#pragma once

#include <functional>
#include <string>
#include <utility>

namespace sitelark {

/// The crawl's log: hands each line to the program's callback with the password of every URL
/// in it masked. Owned by the crawl's engine; any thread. The callback must be thread-safe.
class CrawlLog {
public:
    using Callback = std::function<void(const std::string&)>;

    /// A log that hands its lines to `callback` (none: the lines are dropped).
    explicit CrawlLog(Callback callback) : _callback(std::move(callback)) {}

    /// Hands `message` to the callback, masked (mask_passwords_in_text); an exception from the
    /// callback is swallowed.
    void operator()(const std::string& message) const noexcept;

private:
    Callback _callback;
};

}  // namespace sitelark
