#include "crawler/CrawlLog.h"

#include "urls/UserInfo.h"

namespace sitelark {

void CrawlLog::operator()(const std::string& message) const noexcept
{
    if (!_callback)
        return;
    try {
        // A line may quote a URL that the server gave, or a message that names one: whatever
        // it holds, the log shows no password.
        if (message.find('@') == std::string::npos)
            _callback(message);
        else
            _callback(mask_passwords_in_text(message));
    } catch (...) {
        // A failing log sink must not end a worker; the message is lost.
    }
}

}  // namespace sitelark
