#include "HttpClient.h"

#include "ProcessLimits.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

namespace sitelark {

/// What the handles of one client share: settings, the share handle with one lock per kind of
/// data, the connection budget and the cancel flag.
struct HttpClient::Shared {
    HttpSettings settings;
    const std::atomic<bool>* cancel = nullptr;
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    std::mutex budget_mutex;
    std::condition_variable slot_freed;
    std::size_t keepers = 0;     // handles allowed to keep their connection open
    std::size_t slots_used = 0;  // connections open or about to be opened

    ~Shared()
    {
        if (share)
            curl_share_cleanup(share);
    }
};

namespace {

void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user)
{
    static_cast<HttpClient::Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (ascii_lower(text[i]) != prefix[i])
            return false;
    return true;
}

/// Header bytes as text: HTTP header values are Latin-1, so bytes above 0x7F are mapped to
/// the code points of the same value (the result is valid UTF-8).
std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

[[noreturn]] void throw_curl(CURLcode code, const char* error_buffer)
{
    std::string message =
        (error_buffer && *error_buffer) ? std::string(error_buffer) : curl_easy_strerror(code);
    throw HttpError(static_cast<int>(code), message);
}

template <typename T>
void set_option(CURL* curl, CURLoption option, T value)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        throw HttpError(static_cast<int>(code),
                        std::string("Could not configure the HTTP client: ") +
                            curl_easy_strerror(code));
}

}  // namespace

/// The state of one transfer, seen by the callbacks. Callbacks never throw: a failure is stored
/// here, the callback returns 0 to abort, and get() reports it after curl_easy_perform.
struct HttpClient::Handle::Transfer {
    const BodyFilter* want_body = nullptr;
    std::size_t max_body = 0;
    const std::atomic<bool>* cancel = nullptr;
    MemoryBudget::Lease memory;
    std::chrono::milliseconds memory_wait{0};
    int socket_errno = 0;  // why the last socket could not be opened
    std::string content_type;
    std::string body;
    bool decided = false;
    bool wanted = false;
    bool skipped = false;
    std::string failure;
    std::exception_ptr exception;

    static size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        try {
            std::string_view line(data, length);
            if (line.starts_with("HTTP/")) {
                // A new response (after a redirect): its headers replace the previous ones.
                t.content_type.clear();
            } else if (starts_with_nocase(line, "content-type:")) {
                line.remove_prefix(13);
                while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                    line.remove_prefix(1);
                while (!line.empty() && (line.back() == '\r' || line.back() == '\n' ||
                                         line.back() == ' ' || line.back() == '\t'))
                    line.remove_suffix(1);
                t.content_type = latin1_to_utf8(line);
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
        try {
            if (!t.decided) {
                t.decided = true;
                t.wanted = (*t.want_body)(t.content_type);
            }
            if (!t.wanted) {
                t.skipped = true;
                return 0;  // stop the transfer: the body is not needed
            }
            if (t.body.size() + length > t.max_body) {
                t.failure = "Response body exceeds the limit of " +
                            std::to_string(t.max_body >> 20) + " MiB";
                return 0;
            }
            if (!t.make_room(t.body.size() + length))
                return 0;
            t.body.append(data, length);
        } catch (...) {
            t.exception = std::current_exception();
            return 0;
        }
        return length;
    }

    /// Grows the memory lease for a body of `size` bytes; false (with the failure stored) when
    /// the budget has no room in time.
    bool make_room(std::size_t size)
    {
        // Small bodies, most pages, are not counted and never wait.
        const std::size_t wanted = 2 * size;
        if (wanted <= memory.bytes() || wanted <= BODY_MEMORY_STEP)
            return true;
        const std::size_t lease =
            (wanted + BODY_MEMORY_STEP - 1) / BODY_MEMORY_STEP * BODY_MEMORY_STEP;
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

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        const auto& t = *static_cast<Transfer*>(user);
        return (t.cancel && t.cancel->load(std::memory_order_relaxed)) ? 1 : 0;
    }
};

void init_http_library()
{
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        throw HttpError(static_cast<int>(code),
                        std::string("Could not start libcurl: ") + curl_easy_strerror(code));
}

HttpClient::HttpClient(HttpSettings settings, const std::atomic<bool>* cancel)
    : _shared(std::make_shared<Shared>())
{
    init_http_library();
    _shared->settings = std::move(settings);
    _shared->cancel = cancel;
    _shared->share = curl_share_init();
    if (!_shared->share)
        throw HttpError(-1, "Could not create the HTTP client's share handle");
    CURLSH* share = _shared->share;
    Shared* user = _shared.get();
    if (curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_shared) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_shared) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_USERDATA, user) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK)
        throw HttpError(-1, "Could not configure the HTTP client's share handle");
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

HttpClient::Handle::Handle(std::shared_ptr<Shared> shared)
    : _shared(std::move(shared)), _error_buffer(new char[CURL_ERROR_SIZE]())
{
    CURL* curl = curl_easy_init();
    if (!curl)
        throw HttpError(-1, "Could not create an HTTP request handle");
    _curl = curl;
    const HttpSettings& s = _shared->settings;
    set_option(curl, CURLOPT_SHARE, _shared->share);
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
    set_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set_option(curl, CURLOPT_LOW_SPEED_TIME,
               static_cast<long>(std::max(1.0, std::ceil(s.default_timeout))));
    set_option(curl, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set_option(curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    set_option(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set_option(curl, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    set_option(curl, CURLOPT_NOPROGRESS, 0L);
}

HttpClient::Handle::~Handle()
{
    if (_curl)
        curl_easy_cleanup(static_cast<CURL*>(_curl));
    if (_headers)
        curl_slist_free_all(static_cast<curl_slist*>(_headers));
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
            auto* headers = curl_slist_append(nullptr, "Connection: close");
            if (!headers)
                throw HttpError(-1, "Out of memory setting up a request");
            _headers = headers;
            set_option(static_cast<CURL*>(_curl), CURLOPT_HTTPHEADER, headers);
            set_option(static_cast<CURL*>(_curl), CURLOPT_FORBID_REUSE, 1L);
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
                                     const BodyFilter& want_body)
{
    CURL* curl = static_cast<CURL*>(_curl);
    _acquire_slot(timeout_seconds);
    struct Release {
        Handle* h;
        ~Release() { h->_release_slot(); }
    } release{this};

    Transfer t;
    t.want_body = &want_body;
    t.max_body = _shared->settings.max_body_bytes;
    t.cancel = _shared->cancel;
    if (_shared->settings.body_memory)
        t.memory = _shared->settings.body_memory->lease();
    const std::string target = encode_request_url(url);
    const long step_ms = std::max(1L, static_cast<long>(std::lround(timeout_seconds * 1000.0)));
    set_option(curl, CURLOPT_URL, target.c_str());
    set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, step_ms);
    const long whole_ms = std::max(
        step_ms, static_cast<long>(std::lround(_shared->settings.max_request_time * 1000.0)));
    set_option(curl, CURLOPT_TIMEOUT_MS, whole_ms);
    set_option(curl, CURLOPT_LOW_SPEED_TIME,
               static_cast<long>(std::max(1.0, std::ceil(timeout_seconds))));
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
        const bool not_wanted = code == CURLE_WRITE_ERROR && t.skipped;
        if (!not_wanted) {
            if (!t.failure.empty())
                throw HttpError(static_cast<int>(code), t.failure);
            if (code == CURLE_ABORTED_BY_CALLBACK)
                throw HttpError(static_cast<int>(code), "Request cancelled");
            // libcurl reports a socket it could not open as a failed connection.
            if (is_descriptor_exhaustion(t.socket_errno))
                throw OutOfDescriptors();
            throw_curl(code, _error_buffer.get());
        }
    }
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    response.content_type = std::move(t.content_type);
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
