#include "crawler/HttpTransfer.h"

#include "text/Ascii.h"
#include "text/Text.h"
#include "text/Utf8.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <optional>

// The curl transfer and its stall clock: the callbacks that read a response's headers and body
// within its limits, and the clock that fails a server fallen silent.

namespace sitelark {
namespace {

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

/// The value of a header line that starts with `name` (and its colon, in any case), as text;
/// none for another header.
std::optional<std::string> header_value(std::string_view line, std::string_view name)
{
    if (!starts_with_nocase(line, name))
        return std::nullopt;
    line.remove_prefix(name.size());
    trim_header_value(line);
    return latin1_to_utf8(line);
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

}  // namespace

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

size_t HttpClient::Handle::Transfer::on_header(char* data, size_t size, size_t count, void* user)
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
            std::optional<std::string> value = header_value(line, "content-type:");
            t.in_content_type = value.has_value();
            if (value)
                t.content_type = std::move(*value);
            else if ((value = header_value(line, "content-encoding:")))
                t.content_encoding = std::move(*value);
            else if ((value = header_value(line, "retry-after:")))
                t.retry_after = std::move(*value);
        }
    } catch (...) {
        t.exception = std::current_exception();
        return 0;
    }
    return length;
}

size_t HttpClient::Handle::Transfer::on_body(char* data, size_t size, size_t count, void* user)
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
            t.failure =
                "Response body exceeds the limit of " + std::to_string(t.max_body >> 20) + " MiB";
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

bool HttpClient::Handle::Transfer::reserve_announced()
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

bool HttpClient::Handle::Transfer::make_room(std::size_t size)
{
    // Small bodies, most pages, are not counted and never wait.
    const std::size_t needed = 2 * size;
    if (needed <= memory.bytes() || needed <= BODY_MEMORY_STEP)
        return true;
    const std::size_t lease = (needed + BODY_MEMORY_STEP - 1) / BODY_MEMORY_STEP * BODY_MEMORY_STEP;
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

curl_socket_t HttpClient::Handle::Transfer::on_open_socket(void* user, curlsocktype,
                                                           curl_sockaddr* address)
{
    auto& t = *static_cast<Transfer*>(user);
    const curl_socket_t fd = socket(address->family, address->socktype, address->protocol);
    t.socket_errno = fd == CURL_SOCKET_BAD ? errno : 0;
    return fd;
}

int HttpClient::Handle::Transfer::on_progress(void* user, curl_off_t, curl_off_t, curl_off_t,
                                              curl_off_t)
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

}  // namespace sitelark
