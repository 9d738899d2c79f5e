#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sitelark::test {

/// One request on a FaultServer connection, answered by a route with raw bytes,
/// so that a route can misbehave in ways a real HTTP server library would not
/// (no headers, a reset, a lie in Content-Length, a body without end).
class Exchange {
public:
    Exchange(int fd, std::string target, const std::atomic<bool>& closing)
        : _fd(fd),
          _target(std::move(target)),
          _closing(closing)
    {
    }

    /// The request target as sent (path and query).
    const std::string& target() const noexcept { return _target; }
    /// Writes all of `bytes`; false once the peer is gone or the server is
    /// closing.
    bool send(std::string_view bytes);
    /// A whole response with Content-Length and "Connection: close".
    bool respond(int status, std::string_view content_type, std::string_view body,
                 std::string_view extra_headers = {});
    /// A 302 to `location`.
    bool redirect(std::string_view location);
    /// Sleeps up to `ms` milliseconds; false when the server began closing
    /// meanwhile.
    bool pause(int ms) const;
    /// Whether the client has closed or reset its end of the connection.
    bool peer_gone() const;
    /// Whether the server is closing (long routes end then).
    bool closing() const noexcept { return _closing.load(); }
    /// Drops the connection with a TCP reset instead of an orderly close.
    void reset();

private:
    int _fd;
    std::string _target;
    const std::atomic<bool>& _closing;
};

/// A raw HTTP/1.1 server on 127.0.0.1 with an ephemeral port: reads each
/// request's head, hands it to the route registered for its path (query
/// ignored; 404 otherwise) and closes the connection. Every connection has a
/// thread of its own; the destructor tells routes to end and joins every
/// thread. Routes are registered before start().
class FaultServer {
public:
    using Route = std::function<void(Exchange&)>;

    /// Binds the port; throws std::runtime_error when it cannot.
    FaultServer();
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    FaultServer& route(const std::string& path, Route handler);
    /// A 200 text/html page.
    FaultServer& page(const std::string& path, std::string html);
    void start();

    /// "http://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "/") const;
    /// Requests received for `path`.
    std::size_t hits(const std::string& path) const;

private:
    void _accept_loop();
    void _serve(int fd);

    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _closing{false};
    std::map<std::string, Route> _routes;
    mutable std::mutex _mutex;
    std::map<std::string, std::size_t> _hits;
    std::vector<std::thread> _connections;
    std::thread _acceptor;
};

}  // namespace sitelark::test
