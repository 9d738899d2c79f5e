// The server of a folder's files: its stop ends every connection it still answers, a client
// that holds one open or never reads included, and joins their threads.
#include "check/FolderSite.h"
#include "support/Slowdown.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace sitelark {
namespace {

using test::TempDir;

/// A client socket connected to 127.0.0.1:`port`, closed on destruction.
class Client {
public:
    explicit Client(int port) : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{10, 0};  // a read that the server never ends fails the test, not hangs it
        ::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void send(const std::string& text) const
    {
        ASSERT_EQ(::send(_fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    /// Everything the server sends until it closes the connection; nothing when a read fails
    /// (the time limit passed).
    std::optional<std::string> read_all() const
    {
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::recv(_fd, buffer, sizeof buffer, 0);
            if (got == 0) {
                return text;
            }
            if (got < 0) {
                return errno == ECONNRESET ? std::optional(text) : std::nullopt;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
    }

    bool connected = false;

private:
    int _fd;
};

int port_of(const FolderSite& site)
{
    return std::stoi(site.url().substr(std::string("http://127.0.0.1:").size()));
}

TEST(FolderSiteTest, StopEndsConnectionsThatClientsHoldOpen)
{
    TempDir dir;
    std::ofstream(dir.file("index.html")) << "<a href=\"big.bin\">big</a>";
    std::ofstream(dir.file("big.bin"), std::ios::binary) << std::string(32 << 20, 'x');
    std::optional<FolderSite> site(std::in_place, dir.path());
    const int port = port_of(*site);

    const Client silent(port);       // connects and sends nothing
    const Client partial(port);      // a request head that never ends
    const Client never_reads(port);  // asks for a large file and reads none of it
    partial.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    never_reads.send("GET /big.bin HTTP/1.1\r\n\r\n");

    // Answered while the others hang: the server accepts in order, so all of them are accepted.
    {
        const Client reader(port);
        reader.send("GET / HTTP/1.1\r\n\r\n");
        const auto answer = reader.read_all();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << *answer;
        EXPECT_TRUE(answer->ends_with("<a href=\"big.bin\">big</a>"));
    }

    // Each connection would otherwise wait for its client up to the socket's 5 s time limit.
    const auto began = std::chrono::steady_clock::now();
    site.reset();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(seconds, 2.5 * test::slowdown());

    // Every connection was closed by the stop: its client reads to the end at once.
    for (const Client* client : {&silent, &partial}) {
        const auto rest = client->read_all();
        ASSERT_TRUE(rest);
        EXPECT_EQ(*rest, "");
    }
    const auto sent = never_reads.read_all();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(sent->size(), std::size_t{32} << 20);
}

}  // namespace
}  // namespace sitelark
