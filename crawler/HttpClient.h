#pragma once

#include "base/Error.h"
#include "crawler/MemoryBudget.h"
#include "crawler/RequestOptions.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct curl_slist;

namespace sitelark {

/// The User-Agent header of every request.
inline constexpr std::string_view USER_AGENT = "Sitelark/1.0 (+catalog crawler)";
/// Why a User-Agent with a line break or NUL byte is refused.
inline constexpr std::string_view USER_AGENT_REFUSED =
    "User-Agent refused: it holds a line break or NUL byte, which would add headers to every "
    "request";
/// The client's default time limit in seconds; every crawl request brings its own.
inline constexpr double REQUEST_TIMEOUT = 15.0;
/// The most redirects followed for one request; the next one fails the request.
inline constexpr int MAX_REDIRECTS = 10;
/// The longest one request may take as a whole, redirects and body included, in seconds. The
/// time limits of the steps do not end a server that trickles its body just fast enough to
/// never stall; this ceiling does, so that no server can hold a worker for ever.
inline constexpr double MAX_REQUEST_TIME = 60.0;
/// The most body bytes (after content decoding) held for one response. A larger body fails
/// the request, so that one broken or hostile server cannot exhaust memory.
inline constexpr std::size_t MAX_BODY_BYTES = std::size_t{32} << 20;

/// A request that got no usable response; the message is libcurl's (or the client's own),
/// readable as it stands, e.g. "Could not resolve host: nosuch.invalid".
class HttpError : public Error {
public:
    /// The code of a failure of the client itself, not of libcurl.
    static constexpr int CLIENT_FAILURE = -1;

    HttpError(int code, const std::string& message) : Error(message), _code(code) {}
    /// libcurl's CURLcode, or CLIENT_FAILURE.
    int code() const noexcept { return _code; }

private:
    int _code;
};

/// A request that could not be made because the process (or the system) ran out of file
/// descriptors: no fault of the server or the page.
class OutOfDescriptors : public HttpError {
public:
    OutOfDescriptors()
        : HttpError(CLIENT_FAILURE, "Too many open files: the process ran out of file descriptors")
    {
    }
};

/// One response: the final status after redirects, where they ended, and its Content-Type.
struct HttpResponse {
    long status = 0;
    /// The address that served the response: the requested URL as given when no redirect was
    /// followed, else libcurl's form of the last redirect's target (percent-encoded).
    std::string url;
    std::string content_type;    ///< the header's value as sent (Latin-1 read as text), or ""
    std::string body;            ///< the whole body, when it was wanted
    bool body_read = false;      ///< false when the body was not wanted and not downloaded
    std::string retry_after;     ///< the Retry-After header's value as sent, or ""
    MemoryBudget::Lease memory;  ///< the body's share of HttpSettings::body_memory
    /// Redirects followed (libcurl's count).
    long redirects = 0;
    /// The status of the first response (the first that was not interim), or 0 when no status
    /// line came; equal to `status` when no redirect was followed.
    long first_status = 0;
    /// The whole request's time in milliseconds, redirects included (libcurl's total time).
    std::int64_t response_ms = 0;
    /// Body bytes received for the final response (libcurl's count, before any that were not
    /// read because the body was not wanted).
    std::int64_t body_bytes = 0;
};

/// Decides, from the final response's Content-Type ("" when absent) and the address that serves
/// it (as HttpResponse::url), whether its body is read.
using BodyFilter = std::function<bool(std::string_view content_type, std::string_view url)>;

/// Whether `value` may be sent as the value of a header: it holds no CR, LF or NUL, any of which
/// would end the header's line and let the rest of the value add headers of its own.
bool is_header_value(std::string_view value) noexcept;

/// The limits of one client.
struct HttpSettings {
    std::string user_agent{USER_AGENT};  ///< refused unless is_header_value accepts it
    double default_timeout = REQUEST_TIMEOUT;
    int max_redirects = MAX_REDIRECTS;
    /// Open connections of all handles together. A client whose handles may all request at
    /// once (a crawl's, one handle a worker) needs at least one for each, or a request waits
    /// for another's and fails when its step limit passes first.
    std::size_t max_connections = 100;
    std::size_t max_idle = 20;  ///< connections kept open for reuse between requests
    std::size_t max_body_bytes = MAX_BODY_BYTES;
    /// Whether a body above max_body_bytes is cut there (and the response kept) rather than
    /// failing the request.
    bool cut_long_body = false;
    double max_request_time = MAX_REQUEST_TIME;  ///< a whole request, never below its step limit
    /// When set, each body is counted on it as it arrives, at twice its size (room for the
    /// text made from it), in steps of BODY_MEMORY_STEP, once twice its size exceeds one step
    /// (smaller bodies are not counted); a body that finds no room within the request's step
    /// limit fails the request. The lease comes with the response.
    std::shared_ptr<MemoryBudget> body_memory;
    /// Headers, cookies, TLS trust and proxy of every request (apply_request_options).
    RequestOptions request;
};

/// The steps in which a body's lease grows.
inline constexpr std::size_t BODY_MEMORY_STEP = std::size_t{1} << 20;

/// Makes libcurl's process-wide initialisation; idempotent. Call before starting threads that
/// use HTTP (HttpClient's constructor calls it too). Throws HttpError when libcurl cannot start.
void init_http_library();

/// The HTTP client of one crawl (libcurl). libcurl cannot share a connection cache between
/// threads, so each thread that fetches gets its own easy handle (a Handle) that keeps its
/// connection alive; the handles share only the DNS cache and TLS sessions, through a share
/// handle locked per kind of data. Connection limits over all handles: the first `max_idle`
/// handles may keep their connection open between requests (each keeps at most one); the
/// others close theirs after every request; a request without a kept connection waits for one
/// of `max_connections` slots (bounded by its time limit). Constructed on one thread; Handles
/// may be opened and used from any thread, each Handle by one thread at a time.
class HttpClient {
public:
    class Handle;

    /// Opens the share handle; `cancel`, when given, aborts every transfer of the client's
    /// handles once it is set (it must outlive them). Throws HttpError, also for a User-Agent
    /// that is_header_value refuses.
    explicit HttpClient(HttpSettings settings = {}, const std::atomic<bool>* cancel = nullptr);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    /// A new easy handle with the client's settings; it keeps the client's shared state alive,
    /// so it may outlive the client. Throws HttpError.
    std::unique_ptr<Handle> open_handle() const;

    /// The client's limits.
    const HttpSettings& settings() const noexcept;

    /// The state the client's handles share (defined in the .cpp file).
    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};

/// One libcurl easy handle with its own connection; used by one thread at a time.
class HttpClient::Handle {
public:
    explicit Handle(std::shared_ptr<Shared> shared);
    ~Handle();
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    /// GETs `url`, following redirects; `timeout_seconds` limits each step (connecting, waiting
    /// for a connection slot, each wait for data), and the settings' max_request_time the whole
    /// request. The body is read only when `want_body` accepts the final Content-Type and
    /// address; otherwise the transfer stops at the headers and that is no failure. Spaces,
    /// non-ASCII bytes and other characters that may not appear in a request line are
    /// percent-encoded in the path and query, and a host name outside ASCII is converted by
    /// url_for_network() (HostName.h), whatever the process locale. The user information
    /// ("user:password", percent-encoded as in a URL) is `user_info` when that is not empty,
    /// else the URL's own; it goes to libcurl apart from the URL, so no message of libcurl's
    /// that quotes the URL holds the password, and libcurl sends it to the requested scheme,
    /// host and port only, never after a redirect elsewhere. Throws HttpError with libcurl's
    /// message when no response came, for too many redirects, for a body above the size limit
    /// or without room in the body budget, and for a host name that cannot be converted;
    /// OutOfDescriptors when no socket could be opened for want of file descriptors.
    HttpResponse get(const std::string& url, double timeout_seconds, const BodyFilter& want_body,
                     std::string_view user_info = {});

private:
    struct Transfer;

    struct EasyCleanup {
        void operator()(void* curl) const noexcept;
    };
    struct ListFree {
        void operator()(curl_slist* list) const noexcept;
    };

    void _acquire_slot(double timeout_seconds);
    void _release_slot() noexcept;

    std::shared_ptr<Shared> _shared;
    bool _decided = false;  // whether this handle keeps its connection
    bool _keeps = false;
    bool _has_slot = false;
    std::unique_ptr<char[]> _error_buffer;
    std::vector<int> _sockets;  // the sockets libcurl has open for this handle
    // "Connection: close", for a handle that does not keep its connection.
    std::unique_ptr<curl_slist, ListFree> _headers;
    // The easy handle (a CURL*), declared last: it uses everything above until it is cleaned
    // up, closing its sockets through the list of them.
    std::unique_ptr<void, EasyCleanup> _curl;
};

/// `url` with the characters that may not appear in a request line percent-encoded after the
/// network location (space, controls, non-ASCII bytes, quotes, angle brackets, braces, the
/// backslash, caret, backquote and vertical bar); "%" and reserved characters stay.
std::string encode_request_url(std::string_view url);

}  // namespace sitelark
