#pragma once

// The state of one libcurl transfer, for the HTTP client's own files (HttpClient.cpp, the
// handle's and the transfer's): it names libcurl's types, which no other header shows.

#include "crawler/HttpClient.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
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

/// Where the transfer on `curl` is now: `requested` until a redirect was followed, then the
/// redirect's target as libcurl resolved it ("" if libcurl cannot tell).
std::string current_url(CURL* curl, const std::string& requested);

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

    /// libcurl's header callback: keeps the final response's Content-Type, Content-Encoding
    /// and Retry-After, and the first status that was not interim.
    static size_t on_header(char* data, size_t size, size_t count, void* user);

    /// libcurl's body callback: asks want_body once, then keeps the body within its limit and
    /// its memory lease.
    static size_t on_body(char* data, size_t size, size_t count, void* user);

    /// Sets the body's room to the length the response announces (before any of it arrived;
    /// uncompressed, within the limit, and with its memory leased), so that a page is not held
    /// in up to twice its size while it grows. False (with the failure stored) when the
    /// budget has no room in time, as it would be once that much arrived.
    bool reserve_announced();

    /// Grows the memory lease for a body of `size` bytes; false (with the failure stored) when
    /// the budget has no room in time.
    bool make_room(std::size_t size);

    /// libcurl's socket opener: keeps why a socket could not be opened.
    static curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address);

    /// Aborts a cancelled transfer, and one that has received no byte for the stall limit:
    /// libcurl's low-speed check averages over its window, so it fails a server that sends a
    /// byte every two seconds and lets one that sent a burst fall silent for longer than the
    /// limit. The kernel tells when data last arrived on each socket, headers and TLS records
    /// included; the callbacks' own data covers a socket it cannot tell about.
    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    /// Marks data handed over by libcurl (a header line or body bytes) as arrived.
    void mark_data() { last_data = Clock::now(); }
};

}  // namespace sitelark
