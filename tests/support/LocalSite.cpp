#include "support/LocalSite.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace sitelark::test {
namespace {

/// Lets the socket listening on 127.0.0.1:`port` queue as many connections as the system
/// allows. cpp-httplib listens with a backlog of 5: a connection beyond it, one of many that
/// crawl workers open at once, is left unanswered by the kernel for a second or more, and a
/// request on it fails for no fault of the client. Listening again changes the backlog.
void widen_backlog(int port)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        int listening = 0;
        socklen_t size = sizeof listening;
        sockaddr_in address{};
        socklen_t address_size = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            ::listen(fd, SOMAXCONN);
            return;
        }
    }
}

}  // namespace

LocalSite::LocalSite()
{
    // Every kept-alive client connection holds one server thread, so allow plenty.
    _server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    _server.set_keep_alive_timeout(2);
    _server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lock(_mutex);
        ++_hits[req.path];
        ++_total;
        _user_agent = req.get_header_value("User-Agent");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    if (_port <= 0)
        throw std::runtime_error("LocalSite: could not bind a port on 127.0.0.1");
    widen_backlog(_port);
}

LocalSite::~LocalSite()
{
    _closing.store(true);
    _server.stop();
    if (_thread.joinable())
        _thread.join();
}

LocalSite& LocalSite::page(const std::string& path, std::string body, std::string content_type,
                           int status)
{
    _server.Get(path, [body = std::move(body), content_type = std::move(content_type), status](
                          const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content(body, content_type.c_str());
    });
    return *this;
}

LocalSite& LocalSite::redirect(const std::string& path, std::string location)
{
    _server.Get(path,
                [location = std::move(location)](const httplib::Request&, httplib::Response& res) {
                    res.set_redirect(location, 302);
                });
    return *this;
}

void LocalSite::start()
{
    _thread = std::thread([this] { _server.listen_after_bind(); });
    for (int i = 0; i < 500 && !_server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!_server.is_running())
        throw std::runtime_error("LocalSite: the server did not start");
}

std::string LocalSite::netloc() const
{
    return "127.0.0.1:" + std::to_string(_port);
}

std::string LocalSite::url(std::string_view path) const
{
    return "http://" + netloc() + std::string(path);
}

std::size_t LocalSite::hits(const std::string& path) const
{
    std::lock_guard lock(_mutex);
    auto it = _hits.find(path);
    return it == _hits.end() ? 0 : it->second;
}

std::size_t LocalSite::total_hits() const
{
    std::lock_guard lock(_mutex);
    return _total;
}

std::string LocalSite::last_user_agent() const
{
    std::lock_guard lock(_mutex);
    return _user_agent;
}

}  // namespace sitelark::test
