#include "crawler/HttpClient.h"

#include "crawler/HostName.h"
#include "crawler/HttpTransfer.h"
#include "crawler/ProcessLimits.h"
#include "text/Ascii.h"
#include "urls/UserInfo.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

// One easy handle of the client: its options, its share of the connection budget (the slots
// and the handles that keep their connection) and the request that runs a Transfer.

namespace sitelark {
namespace {

/// The longest text libcurl takes for an option such as the URL (CURL_MAX_INPUT_LENGTH, which
/// its headers do not publish).
constexpr std::size_t MAX_URL_BYTES = 8'000'000;

[[noreturn]] void throw_curl(CURLcode code, const char* error_buffer)
{
    std::string message =
        (error_buffer && *error_buffer) ? std::string(error_buffer) : curl_easy_strerror(code);
    throw HttpError(static_cast<int>(code), message);
}

/// A long of curl_easy_getinfo, 0 when libcurl cannot tell.
long info_long(CURL* curl, CURLINFO what)
{
    long value = 0;
    if (curl_easy_getinfo(curl, what, &value) != CURLE_OK)
        return 0;
    return value;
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

}  // namespace sitelark
