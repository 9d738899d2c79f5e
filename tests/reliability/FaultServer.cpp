/*
 * Answers HTTP requests over plain sockets, with the bytes left to a handler chosen by path. The
 * constructor binds and listens, start() launches the accept thread, and that thread gives each
 * connection a thread that reads one request head, counts the hit, runs the handler on an Exchange
 * and closes the socket. The loops here that wait do so in short steps and look at the shared
 * _closing flag in between, which lets the destructor join the threads without waiting for a peer.
 * A handler with a loop of its own has to watch for a false result from send() or pause().
 */
#include "FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace sitelark::test {
namespace {

constexpr std::size_t MAX_REQUEST_HEAD = std::size_t{1} << 20;
constexpr int POLL_MS = 50;

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

}  // namespace

bool Exchange::send(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (_closing.load())
            return false;
        // Polling first and sending with MSG_DONTWAIT means a full socket buffer costs at most
        // POLL_MS before _closing is looked at again. MSG_NOSIGNAL turns a write to a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        pollfd p{_fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, POLL_MS);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;  // the peer reads slowly (or not at all): check for closing,
                       // then wait on
        const ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        // A send may take only part of the bytes: if 4000 of 10000 went out, the next round starts
        // at the 4001st.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool Exchange::respond(int status, std::string_view content_type, std::string_view body,
                       std::string_view extra_headers)
{
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    if (!content_type.empty())
        head += "Content-Type: " + std::string(content_type) + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Inserted as given, so each extra header must bring its own "\r\n", as the one from
    // redirect() does.
    head += extra_headers;
    head += "Connection: close\r\n\r\n";
    return send(head) && send(body);
}

bool Exchange::redirect(std::string_view location)
{
    return respond(302, "text/html", "moved", "Location: " + std::string(location) + "\r\n");
}

bool Exchange::pause(int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (_closing.load())
            return false;
        // Short naps keep a long pause, such as 60000 ms, from delaying shutdown by more than
        // about 20 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 20)));
    }
    return !_closing.load();
}

bool Exchange::peer_gone() const
{
    // A timeout of 0 makes this a probe that returns at once. POLLHUP and POLLERR are reported
    // unasked, but POLLRDHUP has to be requested.
    pollfd p{_fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Exchange::reset()
{
    linger hard{1, 0};  // close() then sends RST and drops unsent data
    ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

FaultServer::FaultServer()
{
    _listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (_listen_fd < 0)
        throw std::runtime_error("FaultServer: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() then writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(_listen_fd, 64) != 0 ||
        ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(_listen_fd);
        throw std::runtime_error("FaultServer: cannot listen on 127.0.0.1");
    }
    _port = ntohs(addr.sin_port);
}

FaultServer::~FaultServer()
{
    // The order matters: the flag ends the loops, joining the acceptor stops _connections from
    // growing, and only then can the list be walked. The listening socket is closed once no thread
    // polls it.
    _closing.store(true);
    if (_acceptor.joinable())
        _acceptor.join();
    for (std::thread& t : _connections)
        t.join();
    ::close(_listen_fd);
}

FaultServer& FaultServer::route(const std::string& path, Route handler)
{
    // Connection threads read this map without the mutex, so it must not change once start() has
    // run. A second handler for the same path replaces the first.
    _routes[path] = std::move(handler);
    return *this;
}

FaultServer& FaultServer::page(const std::string& path, std::string html)
{
    return route(path, [html = std::move(html)](Exchange& ex) {
        ex.respond(200, "text/html; charset=utf-8", html);
    });
}

void FaultServer::start()
{
    _acceptor = std::thread([this] { _accept_loop(); });
}

std::string FaultServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(_port) + std::string(path);
}

std::size_t FaultServer::hits(const std::string& path) const
{
    std::lock_guard lock(_mutex);
    const auto it = _hits.find(path);
    return it == _hits.end() ? 0 : it->second;
}

void FaultServer::_accept_loop()
{
    while (!_closing.load()) {
        pollfd p{_listen_fd, POLLIN, 0};
        if (::poll(&p, 1, POLL_MS) <= 0)
            continue;
        const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Only this thread touches the list until the destructor joins it.
        _connections.emplace_back([this, fd] { _serve(fd); });
    }
}

void FaultServer::_serve(int fd)
{
    std::string head;
    char buffer[16384];
    // The whole head is searched each round because the blank line may arrive split across two
    // reads. The size is checked before a read, so the head can pass the limit by up to one
    // buffer.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < MAX_REQUEST_HEAD &&
           !_closing.load()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, POLL_MS);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t first_space = head.find(' ');
    const std::size_t second_space =
        first_space == std::string::npos ? std::string::npos : head.find(' ', first_space + 1);
    // Also drops heads cut short by a disconnect, the size limit or closing. In "GET /hostile?3
    // HTTP/1.1" the spaces are at 3 and 14, giving the target "/hostile?3" and the path
    // "/hostile".
    if (second_space != std::string::npos && head.find("\r\n\r\n") != std::string::npos) {
        std::string target = head.substr(first_space + 1, second_space - first_space - 1);
        const std::string path = target.substr(0, target.find('?'));
        {
            std::lock_guard lock(_mutex);
            // Counted before the lookup and the answer, so paths that get a 404 count too, and a
            // client holding its response finds its request already in hits().
            ++_hits[path];
        }
        Exchange ex(fd, std::move(target), _closing);
        const auto it = _routes.find(path);
        if (it != _routes.end())
            it->second(ex);
        else
            ex.respond(404, "text/plain", "not found");
    }
    ::close(fd);
}

}  // namespace sitelark::test
