#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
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
/// runs on a thread of its own from construction to destruction.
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
    void _serve();
    void _answer(int connection) const;

    std::filesystem::path _root;  // canonical
    int _listener = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _active{0};
    std::thread _thread;
};

}  // namespace sitelark
