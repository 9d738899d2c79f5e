#include "crawler/HttpClient.h"

#include "crawler/HostName.h"
#include "crawler/ProcessLimits.h"
#include "text/Ascii.h"
#include "text/Text.h"
#include "text/Utf8.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace sitelark {

/// What the handles of one client share: settings, the share handle with one lock per kind of
/// data, the connection budget and the cancel flag.
struct HttpClient::Shared {
    struct ShareCleanup {
        void operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }
    };

    HttpSettings settings;
    const std::atomic<bool>* cancel = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    std::mutex budget_mutex;
    std::condition_variable slot_freed;
    std::size_t keepers = 0;     // handles allowed to keep their connection open
    std::size_t slots_used = 0;  // connections open or about to be opened

    // After the locks, so that it is cleaned up first: the cleanup takes them.
    std::unique_ptr<CURLSH, ShareCleanup> share;
};

namespace {

/// The longest text libcurl takes for an option such as the URL (CURL_MAX_INPUT_LENGTH, which
/// its headers do not publish).
constexpr std::size_t MAX_URL_BYTES = 8'000'000;

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user)
{
    static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

/// Removes the spaces, tabs and line ends around a header line or value.
void trim_header_value(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
}

/// Header bytes as text: HTTP header values are Latin-1, so bytes above 0x7F are mapped to
/// the code points of the same value (the result is valid UTF-8).
std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes)
        append_utf8(out, static_cast<unsigned char>(ch));
    return out;
}

[[noreturn]] void throw_curl(CURLcode code, const char* error_buffer)
{
    std::string message =
        (error_buffer && *error_buffer) ? std::string(error_buffer) : curl_easy_strerror(code);
    throw HttpError(static_cast<int>(code), message);
}

/// The status code of an HTTP status line ("HTTP/1.1 301 Moved"), or 0 when it has none. A
/// status below 200 is an interim response and also gives 0.
long status_of(std::string_view line)
{
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    long code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code < 200 ? 0 : code;
}

/// A long of curl_easy_getinfo, 0 when libcurl cannot tell.
long info_long(CURL* curl, CURLINFO what)
{
    long value = 0;
    if (curl_easy_getinfo(curl, what, &value) != CURLE_OK)
        return 0;
    return value;
}

/// Where the transfer on `curl` is now: `requested` until a redirect was followed, then the
/// redirect's target as libcurl resolved it ("" if libcurl cannot tell).
std::string current_url(CURL* curl, const std::string& requested)
{
    long redirects = 0;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK || redirects == 0)
        return requested;
    char* url = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr)
        return {};
    // libcurl percent-encodes what a Location may not carry, but the header's bytes are the
    // server's: read any others as Latin-1, like every header value.
    std::string target = latin1_to_utf8(url);
    // libcurl got the login apart from the URL, so its address carries no user information. A
    // redirect that stayed on the requested scheme, host and port is still that login's page:
    // give the address the requested user information back, so that its links resolve alike.
    const auto info = find_user_info(requested);
    if (!info || find_user_info(target))
        return target;
    std::string bare = requested;
    bare.erase(info->begin, info->size + 1);
    const auto from = split_url(bare);
    const auto to = split_url(target);
    const std::size_t netloc = target.find("://");
    if (from && to && netloc != std::string::npos && from->scheme == to->scheme &&
        fold_lower(from->netloc) == fold_lower(to->netloc))
        target.insert(netloc + 3, requested.substr(info->begin, info->size) + "@");
    return target;
}

/// "3 s", "0.5 s": a time limit as the failure messages name it.
std::string seconds_text(double seconds)
{
    const long tenths = std::lround(seconds * 10.0);
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

/// Seconds since data last arrived on any of `sockets` that is connected, at most `idle`; a
/// socket still connecting counts as active (its own time limit governs it).
double socket_idle_seconds(const std::vector<int>& sockets, double idle)
{
    for (const int fd : sockets) {
        tcp_info info{};
        socklen_t size = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
            continue;  // not TCP, or gone: no information
        if (info.tcpi_state == TCP_SYN_SENT)
            return 0.0;
        // Bytes that arrived and wait to be read are no silence of the server's: this side was
        // slow to read them (a busy machine), and the kernel's clock stops while its buffer is
        // full.
        int unread = 0;
        if (ioctl(fd, FIONREAD, &unread) == 0 && unread > 0)
            return 0.0;
        idle = std::min(idle, info.tcpi_last_data_recv / 1000.0);
    }
    return idle;
}

/// Records each socket libcurl opens for a handle (`user` is the handle's list).
int on_open_socket(void* user, curl_socket_t fd, curlsocktype) noexcept
{
    try {
        static_cast<std::vector<int>*>(user)->push_back(fd);
    } catch (...) {
        // Unrecorded, the socket only goes unwatched; the callbacks' data still counts.
    }
    return CURL_SOCKOPT_OK;
}

/// Closes a socket for libcurl and forgets it.
int on_close_socket(void* user, curl_socket_t fd) noexcept
{
    std::erase(*static_cast<std::vector<int>*>(user), fd);
    return close(fd);
}

template <typename T>
void set_option(CURL* curl, CURLoption option, T value)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        throw HttpError(
            static_cast<int>(code),
            std::string("Could not configure the HTTP client: ") + curl_easy_strerror(code));
}

/// A user name or password as written in a URL, decoded as libcurl decodes one it finds there:
/// "%" and two hex digits become their byte, anything else stays. An encoded NUL is refused.
std::string decode_login_part(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool escape = text[i] == '%' && i + 2 < text.size();
        const int high = escape ? hex_digit_value(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low < 0) {
            out.push_back(text[i]);
            continue;
        }
        if (high == 0 && low == 0)
            throw HttpError(static_cast<int>(CURLE_URL_MALFORMAT),
                            "The user information of the URL holds an encoded NUL character");
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

/// Sets the user name and password of the next request from "user:password" (or "user"), or
/// clears them when `login` is empty.
void set_login(CURL* curl, std::string_view login)
{
    const std::size_t colon = login.find(':');
    const std::string user = decode_login_part(login.substr(0, colon));
    const std::string password = colon == std::string_view::npos
                                     ? std::string()
                                     : decode_login_part(login.substr(colon + 1));
    const char* none = nullptr;
    set_option(curl, CURLOPT_USERNAME, login.empty() ? none : user.c_str());
    set_option(curl, CURLOPT_PASSWORD, colon == std::string_view::npos ? none : password.c_str());
}

}  // namespace

/// The state of one transfer, seen by the callbacks. Callbacks never throw: a failure is stored
/// here, the callback returns 0 to abort, and get() reports it after curl_easy_perform.
struct HttpClient::Handle::Transfer {
    using Clock = std::chrono::steady_clock;

    CURL* curl = nullptr;
    const std::string* url = nullptr;            // as requested
    const std::vector<int>* sockets = nullptr;   // the handle's open sockets
    double stall_limit = 0;                      // seconds without data that fail the transfer
    Clock::time_point last_data = Clock::now();  // the start, or the last data handed over
    const BodyFilter* want_body = nullptr;
    std::size_t max_body = 0;
    const std::atomic<bool>* cancel = nullptr;
    MemoryBudget::Lease memory;
    std::chrono::milliseconds memory_wait{0};
    int socket_errno = 0;  // why the last socket could not be opened
    std::string content_type;
    std::string content_encoding;  // of the final response, for a failure's message
    std::string retry_after;
    bool cut_long_body = false;
    bool cut = false;  // the body reached max_body and the rest was not read
    std::string body;
    long first_status = 0;         // of the first response that was not interim
    bool in_head = false;          // between a status line and the blank line that ends its headers
    bool in_content_type = false;  // the last header line was Content-Type (a fold continues it)
    bool decided = false;
    bool wanted = false;
    bool skipped = false;
    std::string failure;
    std::exception_ptr exception;

    static size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        t.mark_data();
        try {
            std::string_view line(data, length);
            if (!t.in_head) {
                // A status line opens the headers of a new response (an interim one, or the
                // next after a redirect), which replace the previous ones. Anything else
                // outside a header block is a trailer after a chunked body: not the response's
                // headers.
                if (line.starts_with("HTTP/")) {
                    t.in_head = true;
                    t.in_content_type = false;
                    t.content_type.clear();
                    t.content_encoding.clear();
                    t.retry_after.clear();
                    if (t.first_status == 0)
                        t.first_status = status_of(line);
                }
                return length;
            }
            const bool continued = !line.empty() && (line.front() == ' ' || line.front() == '\t');
            trim_header_value(line);
            if (line.empty() && !continued) {
                t.in_head = false;  // the blank line that ends the headers
            } else if (continued) {
                // An obsolete line folding: the value goes on, joined by one space.
                if (t.in_content_type && !line.empty()) {
                    if (!t.content_type.empty())
                        t.content_type.push_back(' ');
                    t.content_type += latin1_to_utf8(line);
                }
            } else {
                t.in_content_type = starts_with_nocase(line, "content-type:");
                if (t.in_content_type) {
                    line.remove_prefix(13);
                    trim_header_value(line);
                    t.content_type = latin1_to_utf8(line);
                } else if (starts_with_nocase(line, "content-encoding:")) {
                    line.remove_prefix(17);
                    trim_header_value(line);
                    t.content_encoding = latin1_to_utf8(line);
                } else if (starts_with_nocase(line, "retry-after:")) {
                    line.remove_prefix(12);
                    trim_header_value(line);
                    t.retry_after = latin1_to_utf8(line);
                }
            }
        } catch (...) {
            t.exception = std::current_exception();
            return 0;
        }
        return length;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        t.mark_data();
        try {
            if (!t.decided) {
                t.decided = true;
                t.wanted = (*t.want_body)(t.content_type, current_url(t.curl, *t.url));
            }
            if (!t.wanted) {
                t.skipped = true;
                return 0;  // stop the transfer: the body is not needed
            }
            if (t.body.empty() && !t.reserve_announced())
                return 0;
            if (t.body.size() + length > t.max_body && t.cut_long_body) {
                if (!t.make_room(t.max_body))
                    return 0;
                t.body.append(data, t.max_body - t.body.size());
                t.cut = true;
                return 0;  // stop the transfer: the rest is not needed
            }
            if (t.body.size() + length > t.max_body) {
                t.failure = "Response body exceeds the limit of " +
                            std::to_string(t.max_body >> 20) + " MiB";
                return 0;
            }
            if (!t.make_room(t.body.size() + length))
                return 0;
            // A wait for memory is this side's: the server's silence meanwhile is no stall.
            t.mark_data();
            t.body.append(data, length);
        } catch (...) {
            t.exception = std::current_exception();
            return 0;
        }
        return length;
    }

    /// Sets the body's room to the length the response announces (before any of it arrived;
    /// uncompressed, within the limit, and with its memory leased), so that a page is not held
    /// in up to twice its size while it grows. False (with the failure stored) when the
    /// budget has no room in time, as it would be once that much arrived.
    bool reserve_announced()
    {
        curl_off_t announced = -1;
        if (!content_encoding.empty() ||
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
            announced <= 0 || static_cast<std::uint64_t>(announced) > max_body)
            return true;
        const auto size = static_cast<std::size_t>(announced);
        if (!make_room(size))
            return false;
        body.reserve(size);
        return true;
    }

    /// Grows the memory lease for a body of `size` bytes; false (with the failure stored) when
    /// the budget has no room in time.
    bool make_room(std::size_t size)
    {
        // Small bodies, most pages, are not counted and never wait.
        const std::size_t needed = 2 * size;
        if (needed <= memory.bytes() || needed <= BODY_MEMORY_STEP)
            return true;
        const std::size_t lease =
            (needed + BODY_MEMORY_STEP - 1) / BODY_MEMORY_STEP * BODY_MEMORY_STEP;
        const auto grant =
            memory.grow_to(lease, std::chrono::steady_clock::now() + memory_wait, cancel);
        if (grant == MemoryBudget::Grant::granted)
            return true;
        failure = grant == MemoryBudget::Grant::cancelled
                      ? "Request cancelled"
                      : "Response body of over " + std::to_string(size >> 20) +
                            " MiB finds no memory free for it in time (pages in progress hold the "
                            "memory set aside for them)";
        return false;
    }

    static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address)
    {
        auto& t = *static_cast<Transfer*>(user);
        const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
        t.socket_errno = fd == CURL_SOCKET_BAD ? errno : 0;
        return fd;
    }

    /// Aborts a cancelled transfer, and one that has received no byte for the stall limit:
    /// libcurl's low-speed check averages over its window, so it fails a server that sends a
    /// byte every two seconds and lets one that sent a burst fall silent for longer than the
    /// limit. The kernel tells when data last arrived on each socket, headers and TLS records
    /// included; the callbacks' own data covers a socket it cannot tell about.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& t = *static_cast<Transfer*>(user);
        if (t.cancel && t.cancel->load(std::memory_order_relaxed))
            return 1;
        const auto now = Clock::now();
        const double since_data = std::chrono::duration<double>(now - t.last_data).count();
        // The kernel can only tell of a shorter silence: it is asked once the callbacks' own
        // clock reaches the limit, not at every call (two system calls a socket).
        if (since_data < t.stall_limit)
            return 0;
        const double idle = socket_idle_seconds(*t.sockets, since_data);
        if (idle == 0.0)
            t.last_data = now;  // connecting (its own limit applies), or data waits unread
        if (idle < t.stall_limit)
            return 0;
        try {
            if (t.failure.empty())  // a failure already stored is the one that ended it
                t.failure = "Timed out: no data received for " + seconds_text(t.stall_limit);
        } catch (...) {
        }
        return 1;
    }

    /// Marks data handed over by libcurl (a header line or body bytes) as arrived.
    void mark_data() { last_data = Clock::now(); }
};

void init_http_library()
{
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        throw HttpError(static_cast<int>(code),
                        std::string("Could not start libcurl: ") + curl_easy_strerror(code));
}

bool is_header_value(std::string_view value) noexcept
{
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

void HttpClient::Handle::EasyCleanup::operator()(void* curl) const noexcept
{
    curl_easy_cleanup(curl);
}

void HttpClient::Handle::ListFree::operator()(curl_slist* list) const noexcept
{
    curl_slist_free_all(list);
}

HttpClient::Handle::Handle(std::shared_ptr<Shared> shared)
    : _shared(std::move(shared)),
      _error_buffer(new char[CURL_ERROR_SIZE]())
{
    // Owned from here on, so that a failing option below does not leak it.
    _curl.reset(curl_easy_init());
    CURL* curl = _curl.get();
    if (!curl)
        throw HttpError(HttpError::CLIENT_FAILURE, "Could not create an HTTP request handle");
    const HttpSettings& s = _shared->settings;
    set_option(curl, CURLOPT_SHARE, _shared->share.get());
    set_option(curl, CURLOPT_ERRORBUFFER, _error_buffer.get());
    set_option(curl, CURLOPT_NOSIGNAL, 1L);
    set_option(curl, CURLOPT_USERAGENT, s.user_agent.c_str());
    set_option(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // libcurl 7.88 follows redirects without limit unless told.
    set_option(curl, CURLOPT_MAXREDIRS, static_cast<long>(s.max_redirects));
    set_option(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Every setting comes from the program: no proxy from the environment.
    set_option(curl, CURLOPT_PROXY, "");
    // Any encoding libcurl can decode; the body limit counts decoded bytes.
    set_option(curl, CURLOPT_ACCEPT_ENCODING, "");
    set_option(curl, CURLOPT_MAXCONNECTS, 1L);
    const auto default_ms = std::lround(s.default_timeout * 1000.0);
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(default_ms));
    set_option(curl, CURLOPT_SOCKOPTFUNCTION, &on_open_socket);
    set_option(curl, CURLOPT_SOCKOPTDATA, &_sockets);
    set_option(curl, CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
    set_option(curl, CURLOPT_CLOSESOCKETDATA, &_sockets);
    set_option(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set_option(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set_option(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set_option(curl, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    set_option(curl, CURLOPT_NOPROGRESS, 0L);
    apply_request_options(curl, s.request);
    _headers.reset(request_header_list(s.request, false));
    set_option(curl, CURLOPT_HTTPHEADER, _headers.get());
}

HttpClient::Handle::~Handle()
{
    // The connection closes before its slot is given back.
    _curl.reset();
    std::lock_guard lock(_shared->budget_mutex);
    if (_keeps)
        --_shared->keepers;
    if (_has_slot) {
        --_shared->slots_used;
        _shared->slot_freed.notify_one();
    }
}

void HttpClient::Handle::_acquire_slot(double timeout_seconds)
{
    Shared& s = *_shared;
    std::unique_lock lock(s.budget_mutex);
    if (!_decided) {
        _decided = true;
        if (s.keepers < s.settings.max_idle) {
            ++s.keepers;
            _keeps = true;
        } else {
            _headers.reset(request_header_list(s.settings.request, true));
            if (!_headers)
                throw HttpError(HttpError::CLIENT_FAILURE, "Out of memory setting up a request");
            set_option(_curl.get(), CURLOPT_HTTPHEADER, _headers.get());
            set_option(_curl.get(), CURLOPT_FORBID_REUSE, 1L);
        }
    }
    if (_has_slot)
        return;  // a keeping handle holds its slot for its whole life
    const auto limit = std::chrono::duration<double>(timeout_seconds);
    if (!s.slot_freed.wait_for(lock, limit,
                               [&] { return s.slots_used < s.settings.max_connections; }))
        throw HttpError(static_cast<int>(CURLE_OPERATION_TIMEDOUT),
                        "Timed out waiting for a free connection (" +
                            std::to_string(s.settings.max_connections) + " in use)");
    ++s.slots_used;
    _has_slot = true;
}

void HttpClient::Handle::_release_slot() noexcept
{
    if (_keeps || !_has_slot)
        return;
    std::lock_guard lock(_shared->budget_mutex);
    --_shared->slots_used;
    _has_slot = false;
    _shared->slot_freed.notify_one();
}

HttpResponse HttpClient::Handle::get(const std::string& url, double timeout_seconds,
                                     const BodyFilter& want_body, std::string_view user_info)
{
    CURL* curl = _curl.get();
    _acquire_slot(timeout_seconds);
    struct Release {
        Handle* h;
        ~Release() { h->_release_slot(); }
    } release{this};

    Transfer t;
    t.curl = curl;
    t.url = &url;
    t.want_body = &want_body;
    t.max_body = _shared->settings.max_body_bytes;
    t.cut_long_body = _shared->settings.cut_long_body;
    t.cancel = _shared->cancel;
    if (_shared->settings.body_memory)
        t.memory = _shared->settings.body_memory->lease();
    // The user information travels as options: the URL handed to libcurl holds none.
    std::string bare_url = url;
    std::string login(user_info);
    if (const auto info = find_user_info(url)) {
        if (login.empty())
            login = url.substr(info->begin, info->size);
        bare_url.erase(info->begin, info->size + 1);
    }
    // libcurl would convert a host name outside ASCII by the process locale, and fail under C.
    const std::string target =
        encode_request_url(url_for_network(map_request_url(_shared->settings.request, bare_url)));
    if (target.size() > MAX_URL_BYTES)
        throw HttpError(static_cast<int>(CURLE_URL_MALFORMAT),
                        "URL too long for the HTTP client: " + std::to_string(target.size()) +
                            " bytes (at most " + std::to_string(MAX_URL_BYTES) + ")");
    set_login(curl, login);
    if (!_shared->settings.request.header_origins.empty()) {  // the user's headers: some hosts
        const RequestOptions& r = _shared->settings.request;
        _headers.reset(request_header_list(r, !_keeps, sends_headers_to(r, bare_url)));
        set_option(curl, CURLOPT_HTTPHEADER, _headers.get());
    }
    const long step_ms = std::max(1L, static_cast<long>(std::lround(timeout_seconds * 1000.0)));
    set_option(curl, CURLOPT_URL, target.c_str());
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, step_ms);
    const long whole_ms = std::max(
        step_ms, static_cast<long>(std::lround(_shared->settings.max_request_time * 1000.0)));
    set_option(curl, CURLOPT_TIMEOUT_MS, whole_ms);
    // libcurl wakes an idle transfer each second only while a low-speed check is armed. One
    // longer than the whole request never fails a transfer itself; it makes sure on_progress
    // runs every second, so that a silent server is noticed when the step limit has passed.
    set_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set_option(curl, CURLOPT_LOW_SPEED_TIME, whole_ms / 1000 + 2);
    t.sockets = &_sockets;
    t.stall_limit = std::max(0.001, timeout_seconds);
    t.last_data = Transfer::Clock::now();
    set_option(curl, CURLOPT_HEADERDATA, &t);
    set_option(curl, CURLOPT_WRITEDATA, &t);
    set_option(curl, CURLOPT_XFERINFODATA, &t);
    set_option(curl, CURLOPT_OPENSOCKETDATA, &t);
    t.memory_wait = std::chrono::milliseconds(step_ms);
    _error_buffer[0] = '\0';

    const CURLcode code = curl_easy_perform(curl);
    if (t.exception)
        std::rethrow_exception(t.exception);
    if (code != CURLE_OK) {
        const bool not_wanted = code == CURLE_WRITE_ERROR && (t.skipped || t.cut);
        if (!not_wanted) {
            if (!t.failure.empty())
                throw HttpError(static_cast<int>(code), t.failure);
            if (code == CURLE_ABORTED_BY_CALLBACK)
                throw HttpError(static_cast<int>(code), "Request cancelled");
            // libcurl reports a socket it could not open as a failed connection.
            if (is_descriptor_exhaustion(t.socket_errno))
                throw OutOfDescriptors();
            const bool no_detail = _error_buffer[0] == '\0';
            // libcurl reports a header line beyond its buffer as running out of memory, before
            // any of the body arrived.
            if (code == CURLE_OUT_OF_MEMORY && no_detail && !t.decided)
                throw HttpError(static_cast<int>(code),
                                "Response header line too large (over " +
                                    std::to_string(CURL_MAX_HTTP_HEADER >> 10) + " KiB)");
            // The body callback failed nothing itself, so the content decoder refused the data
            // (such as bytes after the end of a gzip stream).
            if (code == CURLE_WRITE_ERROR && no_detail)
                throw HttpError(static_cast<int>(code),
                                t.content_encoding.empty()
                                    ? std::string("Response body could not be decoded")
                                    : "Response body is not valid for its Content-Encoding: " +
                                          t.content_encoding);
            throw_curl(code, _error_buffer.get());
        }
    }
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = unmap_response_url(_shared->settings.request, current_url(curl, url));
    response.content_type = std::move(t.content_type);
    response.retry_after = std::move(t.retry_after);
    response.redirects = info_long(curl, CURLINFO_REDIRECT_COUNT);
    response.first_status = t.first_status != 0 ? t.first_status : response.status;
    curl_off_t total_us = 0;
    if (curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &total_us) == CURLE_OK)
        response.response_ms = static_cast<std::int64_t>(total_us / 1000);
    curl_off_t received = 0;
    if (curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received) == CURLE_OK)
        response.body_bytes = static_cast<std::int64_t>(received);
    response.body_read = t.wanted || !t.decided;
    if (response.body_read) {
        response.body = std::move(t.body);
        response.memory = std::move(t.memory);
    }
    return response;
}

std::string encode_request_url(std::string_view url)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t start = 0;
    const std::size_t scheme_end = url.find("://");
    if (scheme_end != std::string_view::npos) {
        start = url.find_first_of("/?#", scheme_end + 3);
        if (start == std::string_view::npos)
            return std::string(url);
    }
    std::string out(url.substr(0, start));
    out.reserve(url.size() + 16);
    for (std::size_t i = start; i < url.size(); ++i) {
        const auto b = static_cast<unsigned char>(url[i]);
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
