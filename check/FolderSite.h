#pragma once

#include <atomic>
#include <filesystem>
#include <list>
#include <stop_token>
#include <string>
#include <thread>

namespace sitelark {

/// A folder of a site's files (a static site generator's output) served over HTTP on
/// 127.0.0.1, so that the crawler checks it exactly as it checks a site on a server: statuses,
/// content types and redirects are HTTP's, and the crawler, the URL rules and the catalogue need
/// no other scheme. A path names the file under the folder; a folder's page is its index.html
/// (a folder asked for without its final slash is redirected there, as web servers do); what is
/// missing, or would lie outside the folder (a ".." segment, a symbolic link leading out), is
/// answered 404. Only GET and HEAD are served; every answer closes its connection. The server
/// runs on a thread of its own from construction to destruction, each connection on a thread
/// the server owns; destruction ends the connections still open (a slow client included) and
/// joins every thread.
class FolderSite {
public:
    /// Serves `folder`; throws std::runtime_error when it is no folder or no port can be bound.
    explicit FolderSite(const std::filesystem::path& folder);
    ~FolderSite();
    FolderSite(const FolderSite&) = delete;
    FolderSite& operator=(const FolderSite&) = delete;

    /// "http://127.0.0.1:{port}/"
    std::string url() const;

private:
    /// A connection answered on a thread of its own.
    struct Connection {
        std::atomic<bool> done{false};
        std::jthread thread;  // last: joined before `done` goes
    };

    void _serve(const std::stop_token& stop);
    /// Answers `connection` and closes it; a stop request shuts the socket down, which ends any
    /// read or write waiting on the client at once.
    void _answer_until_stopped(const std::stop_token& stop, int connection) const;
    void _answer(int connection) const;
    /// Joins the connection threads that ended.
    void _reap();

    std::filesystem::path _root;  // canonical
    int _listener = -1;
    int _port = 0;
    std::list<Connection> _connections;  // the server thread's alone while it runs
    std::jthread _thread;                // last: started once everything above exists
};

}  // namespace sitelark
