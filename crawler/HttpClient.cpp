/*
 * Sets up the state that one client's request handles have in common and makes URLs fit for a
 * request line. The constructor fills a Shared object and hands libcurl a raw pointer to it, which
 * the two lock callbacks get back as their user data. Each handle receives the shared_ptr itself,
 * so that state lasts until the last owner is gone.
 */
#include "crawler/HttpClient.h"

#include "crawler/HttpTransfer.h"

#include <curl/curl.h>

#include <cstring>
#include <utility>

// The client: libcurl's start, the share handle its handles use, and the request URL's
// encoding. A handle is in HttpHandle.cpp, its transfer in HttpTransfer.cpp.

namespace sitelark {
namespace {

// The access kind is ignored, so readers of one kind of data exclude each other too; different
// kinds have separate locks.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user)
{
    static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

}  // namespace

void init_http_library()
{
    // The static runs the start once, even when threads race here, and keeps its result: after a
    // failure every later call throws again.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        throw HttpError(static_cast<int>(code),
                        std::string("Could not start libcurl: ") + curl_easy_strerror(code));
}

bool is_header_value(std::string_view value) noexcept
{
    // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would stop
    // before it.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpClient::HttpClient(HttpSettings settings, const std::atomic<bool>* cancel)
    : _shared(std::make_shared<Shared>())
{
    if (!is_header_value(settings.user_agent))
        throw HttpError(HttpError::CLIENT_FAILURE, std::string(USER_AGENT_REFUSED));
    init_http_library();
    _shared->settings = std::move(settings);
    _shared->cancel = cancel;
    _shared->share.reset(curl_share_init());
    if (!_shared->share)
        throw HttpError(HttpError::CLIENT_FAILURE,
                        "Could not create the HTTP client's share handle");
    CURLSH* share = _shared->share.get();
    Shared* user = _shared.get();
    // The lock callbacks and their data are in place before any kind of data is shared.
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_shared) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_shared) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, user) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        throw HttpError(HttpError::CLIENT_FAILURE,
                        "Could not configure the HTTP client's share handle");
}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpClient::Handle> HttpClient::open_handle() const
{
    return std::make_unique<Handle>(_shared);
}

const HttpSettings& HttpClient::settings() const noexcept
{
    return _shared->settings;
}

std::string encode_request_url(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t start = 0;
    const std::size_t scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        // Searching past "://" skips the scheme's own slashes. Without a scheme, start stays 0 and
        // the whole text is encoded.
        start = url.find_first_of("/?#", scheme_end + 3);
        if (start == std::string_view::npos)
            return std::string(url);
    }
    std::string out(url.substr(0, start));
    out.reserve(url.size() + 16);
    for (std::size_t i = start; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
        // The range tests come first, so strchr never sees a zero byte, which would match its
        // terminator. Bytes are encoded singly: "é" in UTF-8, C3 A9, becomes "%C3%A9".
        const bool encode = b <= 0x20 || b >= 0x7F || std::strchr("\"<>\\^`{|}", b) != nullptr;
        if (encode) {
            out.push_back('%');
            out.push_back(hex[b >> 4]);
            out.push_back(hex[b & 0x0F]);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

}  // namespace sitelark
