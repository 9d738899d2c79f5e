/*
 * Serves a folder over HTTP on the loopback address, so that a crawler can request its files like
 * a site's pages. A listener thread accepts connections and hands each to a thread of its own, or
 * answers it itself when too many are active. An answer reads one request head, maps the decoded
 * path to a file below the root, and sends the file, a redirect or an error page before the
 * connection closes. Stopping shuts down open sockets, so blocked reads and writes end and the
 * threads can be joined.
 */
#include "check/FolderSite.h"

#include "text/Ascii.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace sitelark {

namespace {

/// The longest request head read; a longer one is answered 431.
constexpr std::size_t MAX_HEAD = 16 * 1024;
/// Connections answered at once on threads of their own; more wait for the listener's thread.
constexpr std::size_t MAX_ACTIVE = 32;

// Goes by the last extension alone, ignoring ASCII case: "A.HTML" is text/html, "a.tar.gz" is
// application/gzip and an unknown or absent extension falls back to a plain byte stream.
const char* content_type_of(const std::filesystem::path& file)
{
    std::string ext = file.extension().string();
    for (char& c : ext) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    static constexpr std::pair<std::string_view, const char*> TYPES[] = {
        {".html", "text/html"},
        {".htm", "text/html"},
        {".xhtml", "application/xhtml+xml"},
        {".css", "text/css"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".xml", "application/xml"},
        {".txt", "text/plain"},
        {".md", "text/markdown"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".pdf", "application/pdf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".gz", "application/gzip"},
        {".zip", "application/zip"},
    };
    for (const auto& [known, type] : TYPES) {
        if (ext == known) {
            return type;
        }
    }
    return "application/octet-stream";
}

/// The path of a request target, percent-decoded; nothing for a NUL or a bad escape.
std::optional<std::string> decoded_path(std::string_view target)
{
    // The query or fragment is cut off before decoding, so an encoded "%3F" stays part of the file
    // name.
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            out.push_back(target[i]);
            continue;
        }
        // Both digits must lie within the target: "%4" at the end gives -1 and is refused. "%2F"
        // gives 2 and 15, so 2 * 16 + 15 = 47, a slash.
        const int high = i + 2 < target.size() ? hex_digit_value(target[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit_value(target[i + 2]) : -1;
        if (low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
    }
    return out;
}

/// Writes all of `data`; false when the client went away.
bool send_all(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // connection into an error return, where SIGPIPE would by default end the process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// `extra` holds whole header lines, each ending in CRLF, because the CRLF added after it is the
// blank line that closes the head.
void send_head(int fd, int status, const char* reason, const std::string& extra,
               std::uintmax_t length)
{
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                             "\r\nConnection: close\r\nContent-Length: " + std::to_string(length) +
                             "\r\n" + extra + "\r\n";
    send_all(fd, head.data(), head.size());
}

void send_page(int fd, int status, const char* reason, bool head_only,
               const std::string& extra = {})
{
    const std::string body = "<!DOCTYPE html><title>" + std::to_string(status) + " " + reason +
                             "</title><h1>" + reason + "</h1>\n";
    // The length is that of the page even for HEAD, where the body itself is left out.
    send_head(fd, status, reason, "Content-Type: text/html\r\n" + extra, body.size());
    if (!head_only) {
        send_all(fd, body.data(), body.size());
    }
}

/// Whether `path` lies in `root` (both canonical).
bool within(const std::filesystem::path& root, const std::filesystem::path& path)
{
    // Compares component by component, so "/srv/site-old" is not inside "/srv/site", as a
    // comparison of plain string prefixes would have it.
    const auto [end, unused] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    (void)unused;
    return end == root.end();
}

/// Reads a request's head from `fd` into `head`, up to its blank line; false when the client went
/// away or sent a head over MAX_HEAD (then answered 431).
bool read_head(int fd, std::string& head)
{
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        // Checked before each read, so the head can pass the limit by up to one buffer before it
        // is refused. A head whose blank line has arrived is not measured again.
        if (head.size() > MAX_HEAD) {
            send_page(fd, 431, "Request Header Fields Too Large", false);
            return false;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the client closed its side; a negative result includes the receive timeout
        // set in _serve.
        if (got <= 0) {
            return false;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

/// The file under `root` that the decoded request path `path` names, "." segments left out;
/// nothing when a segment is "..".
std::optional<std::filesystem::path> file_under(const std::filesystem::path& root,
                                                std::string_view path)
{
    std::filesystem::path file = root;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // Works on the decoded path, so "%2e%2e" is caught here as well.
        if (segment == "..") {
            return std::nullopt;
        }
        if (!segment.empty() && segment != ".") {
            // A segment holds no slash, so it cannot be an absolute path, which would replace
            // `file` instead of extending it. "/a//b/./c" becomes a/b/c below the root.
            file /= std::string(segment);
        }
    }
    return file;
}

/// Answers 200 with the regular file `real` (its head alone for HEAD), or 403 when it cannot be
/// read.
void send_file(int fd, const std::filesystem::path& real, bool head_only)
{
    std::error_code error;
    std::ifstream in(real, std::ios::binary);
    const std::uintmax_t size = std::filesystem::file_size(real, error);
    if (!in || error) {
        send_page(fd, 403, "Forbidden", head_only);
        return;
    }
    send_head(fd, 200, "OK", std::string("Content-Type: ") + content_type_of(real) + "\r\n", size);
    if (head_only) {
        return;
    }
    std::vector<char> chunk(64 * 1024);
    // Exactly the announced size is the upper bound, even if the file grows meanwhile. 150000
    // bytes go out as 65536, 65536 and 18928.
    std::uintmax_t left = size;
    while (left > 0 && in) {
        in.read(chunk.data(),
                static_cast<std::streamsize>(std::min<std::uintmax_t>(left, chunk.size())));
        const auto got = static_cast<std::size_t>(in.gcount());
        // A file that shrank ends the answer early; the closing connection then tells the client
        // that the body is incomplete.
        if (got == 0 || !send_all(fd, chunk.data(), got)) {
            return;
        }
        left -= got;
    }
}

}  // namespace

FolderSite::FolderSite(const std::filesystem::path& folder)
{
    std::error_code error;
    // Resolves symbolic links once, because within() needs both paths in canonical form.
    _root = std::filesystem::canonical(folder, error);
    if (error || !std::filesystem::is_directory(_root)) {
        throw std::runtime_error("no folder at " + folder.string());
    }
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. The
    // chain stops at the first failing call, which keeps that call's errno.
    if (_listener < 0 ||
        ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener, 128) != 0 ||
        ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Copied before close, which may change errno.
        const std::string why = std::strerror(errno);
        if (_listener >= 0) {
            ::close(_listener);
        }
        throw std::runtime_error("cannot serve the folder on 127.0.0.1: " + why);
    }
    _port = ntohs(address.sin_port);
    // Started last, since _serve uses the listener at once.
    _thread = std::jthread([this](const std::stop_token& stop) { _serve(stop); });
}

FolderSite::~FolderSite()
{
    // The listener thread ends first, so nothing can add to `_connections` or poll the socket when
    // these are torn down.
    _thread.request_stop();
    _thread.join();
    ::close(_listener);
    _connections.clear();  // each thread asked to stop, its socket shut down, then joined
}

std::string FolderSite::url() const
{
    return "http://127.0.0.1:" + std::to_string(_port) + "/";
}

void FolderSite::_serve(const std::stop_token& stop)
{
    while (!stop.stop_requested()) {
        _reap();
        pollfd watched{_listener, POLLIN, 0};
        // The wait is limited to 100 ms so that a stop request is noticed and ended threads are
        // reaped even when no client connects.
        if (::poll(&watched, 1, 100) <= 0) {
            continue;
        }
        const int connection = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        // Each single recv or send waits at most five seconds. A timeout returns -1, which
        // read_head and send_all treat as a client that went away, so a silent client cannot hold
        // a thread forever.
        timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (_connections.size() >= MAX_ACTIVE) {
            // Accepting pauses while this thread answers; new clients wait in the listen backlog.
            _answer_until_stopped(stop, connection);
            continue;
        }
        // The thread keeps a reference to `done`, so the element must not move; a list leaves it
        // in place as others come and go.
        Connection& c = _connections.emplace_back();
        try {
            c.thread = std::jthread([this, connection, &done = c.done](const std::stop_token& own) {
                _answer_until_stopped(own, connection);
                done = true;
            });
        } catch (const std::system_error&) {
            // No thread could be started, so the empty entry is dropped and the client is answered
            // here.
            _connections.pop_back();
            _answer_until_stopped(stop, connection);
        }
    }
}

void FolderSite::_answer_until_stopped(const std::stop_token& stop, int connection) const
{
    {
        // If the stop was already requested, the callback runs right here and the read that
        // follows ends at once.
        const std::stop_callback wake(stop, [connection] { ::shutdown(connection, SHUT_RDWR); });
        _answer(connection);
    }  // the callback has run or will not: the descriptor is no longer used
    ::close(connection);
}

void FolderSite::_reap()
{
    std::list<Connection> ended;
    for (auto it = _connections.begin(); it != _connections.end();) {
        // Taken before the splice, after which `it` belongs to `ended` and would lead through that
        // list.
        const auto next = std::next(it);
        if (it->done.load()) {
            ended.splice(ended.end(), _connections, it);
        }
        it = next;
    }
}  // `ended` joins threads that have returned or are about to

void FolderSite::_answer(int fd) const
{
    std::string head;
    if (!read_head(fd, head)) {
        return;
    }
    // A view into `head`, as are `method` and `target`, so `head` must stay unchanged below. The
    // line end is always found because read_head succeeded.
    const std::string_view line(head.data(), head.find("\r\n"));
    const std::size_t space = line.find(' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
    // Without any space, npos + 1 wraps to 0 and the search fails again.
    const std::size_t second = line.find(' ', space + 1);
    if (space == std::string_view::npos || second == std::string_view::npos) {
        send_page(fd, 400, "Bad Request", false);
        return;
    }
    const std::string_view method = line.substr(0, space);
    const std::string_view target = line.substr(space + 1, second - space - 1);
    const bool head_only = method == "HEAD";
    if (method != "GET" && !head_only) {
        send_page(fd, 405, "Method Not Allowed", false, "Allow: GET, HEAD\r\n");
        return;
    }
    const auto path = decoded_path(target);
    if (!path || !path->starts_with('/')) {
        send_page(fd, 400, "Bad Request", head_only);
        return;
    }
    const std::optional<std::filesystem::path> file = file_under(_root, *path);
    if (!file) {
        send_page(fd, 404, "Not Found", head_only);
        return;
    }
    std::error_code error;
    std::filesystem::path real = std::filesystem::canonical(*file, error);
    if (!error && std::filesystem::is_directory(real, error)) {
        // Without the final slash, the relative links of the index page would resolve against the
        // parent folder. "/docs?v=2" is sent to "/docs/?v=2", built from the undecoded target so
        // that its escapes survive.
        if (!path->ends_with('/')) {
            const std::string_view query =
                target.find('?') == std::string_view::npos ? "" : target.substr(target.find('?'));
            send_page(fd, 301, "Moved Permanently", head_only,
                      "Location: " + std::string(target.substr(0, target.find('?'))) + "/" +
                          std::string(query) + "\r\n");
            return;
        }
        // A folder without an index page sets `error` here and is answered 404 below; there is no
        // listing.
        real = std::filesystem::canonical(real / "index.html", error);
    }
    // Tested on the resolved path, so a symbolic link that leads out of the root is answered like
    // a missing file. A path that does not exist arrives here with `error` set by canonical.
    if (error || !within(_root, real) || !std::filesystem::is_regular_file(real, error)) {
        send_page(fd, 404, "Not Found", head_only);
        return;
    }
    send_file(fd, real, head_only);
}

}  // namespace sitelark
