#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sitelark::test {

/// An HTTP server on 127.0.0.1 with an ephemeral port, run in-process for tests. Register the
/// routes on server() (or with page()), then start(); the destructor stops it and joins its
/// thread. Counts the requests per path. Not copyable; the routes must be set before start().
class LocalSite {
public:
    /// Binds the port; throws std::runtime_error when no port can be bound.
    LocalSite();
    ~LocalSite();
    LocalSite(const LocalSite&) = delete;
    LocalSite& operator=(const LocalSite&) = delete;

    httplib::Server& server() noexcept { return _server; }

    /// Serves `body` at `path` with that status and Content-Type.
    LocalSite& page(const std::string& path, std::string body,
                    std::string content_type = "text/html", int status = 200);
    /// Answers `path` with a 302 to `location`.
    LocalSite& redirect(const std::string& path, std::string location);

    /// Starts serving on a background thread and waits until the server accepts requests.
    void start();

    int port() const noexcept { return _port; }
    /// "127.0.0.1:{port}"
    std::string netloc() const;
    /// "http://127.0.0.1:{port}" followed by `path`.
    std::string url(std::string_view path = "/") const;

    /// Requests received for `path` (the decoded path without query).
    std::size_t hits(const std::string& path) const;
    /// Requests received in all.
    std::size_t total_hits() const;
    /// The User-Agent of the last request.
    std::string last_user_agent() const;

    /// Set when the site is being destroyed, so that slow handlers can end early.
    const std::atomic<bool>& closing() const noexcept { return _closing; }

private:
    httplib::Server _server;
    int _port = -1;
    std::thread _thread;
    std::atomic<bool> _closing{false};
    mutable std::mutex _mutex;
    std::map<std::string, std::size_t> _hits;
    std::size_t _total = 0;
    std::string _user_agent;
};

}  // namespace sitelark::test
