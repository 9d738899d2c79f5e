#include "crawler/HttpClient.h"

#include "support/Descriptors.h"
#include "support/LocalSite.h"
#include "support/Slowdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

using test::LocalSite;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const BodyFilter ANY_BODY = [](std::string_view, std::string_view) { return true; };
const BodyFilter HTML_ONLY = [](std::string_view ct, std::string_view) {
    return ct.find("html") != ct.npos;
};

std::string gzip(const std::string& data)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

class HttpClientTest : public ::testing::Test {
protected:
    LocalSite site;
};

TEST_F(HttpClientTest, ReturnsStatusContentTypeAndBodyWithTheUserAgent)
{
    site.page("/a.html", "<p>hello</p>", "text/html; charset=utf-8")
        .page("/missing", "gone", "text/plain", 404);
    site.start();
    HttpClient client;
    auto handle = client.open_handle();

    HttpResponse ok = handle->get(site.url("/a.html"), 3.0, ANY_BODY);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(ok.body, "<p>hello</p>");
    EXPECT_EQ(site.last_user_agent(), "Sitelark/1.0 (+catalog crawler)");

    HttpResponse missing = handle->get(site.url("/missing"), 3.0, ANY_BODY);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "gone");
}

TEST_F(HttpClientTest, DoesNotDownloadAnUnwantedBody)
{
    // Big enough not to arrive with the headers.
    site.page("/big.bin", std::string(8 << 20, 'x'), "application/octet-stream");
    site.start();
    HttpClient client;
    HttpResponse r = client.open_handle()->get(site.url("/big.bin"), 3.0, HTML_ONLY);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/octet-stream");
    EXPECT_FALSE(r.body_read);
    EXPECT_TRUE(r.body.empty());
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndFailsOnTheEleventh)
{
    for (int i = 0; i < 11; ++i)
        site.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    site.page("/r11", "<p>end</p>");
    site.start();
    HttpClient client;
    auto handle = client.open_handle();

    std::string seen_by_filter;
    HttpResponse r = handle->get(site.url("/r1"), 3.0, [&](std::string_view, std::string_view url) {
        seen_by_filter = url;
        return true;
    });  // ten redirects
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.url, site.url("/r11"));
    EXPECT_EQ(seen_by_filter, r.url);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(r.body, "<p>end</p>");
    try {
        handle->get(site.url("/r0"), 3.0, ANY_BODY);
        FAIL() << "eleven redirects were followed";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Maximum (10) redirects followed");
    }
}

TEST_F(HttpClientTest, CapsTheHeldBodyWhateverItsTransferForm)
{
    const std::string bomb = gzip(std::string(4 << 20, 'a'));  // 4 MiB from a few KiB
    site.server().Get("/bomb.html", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Encoding", "gzip");
        res.set_content(bomb, "text/html");
    });
    site.server().Get("/endless.html", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
            const std::string chunk(64 << 10, 'b');
            return !site.closing() && sink.write(chunk.data(), chunk.size());
        });
    });
    site.page("/small.html", std::string(1 << 20, 'c'));
    site.start();
    HttpSettings settings;
    settings.max_body_bytes = 2 << 20;
    HttpClient client(settings);
    auto handle = client.open_handle();
    for (const char* path : {"/bomb.html", "/endless.html"}) {
        try {
            handle->get(site.url(path), 3.0, ANY_BODY);
            FAIL() << path << " was held whole";
        } catch (const HttpError& e) {
            EXPECT_STREQ(e.what(), "Response body exceeds the limit of 2 MiB") << path;
        }
    }
    EXPECT_EQ(handle->get(site.url("/small.html"), 3.0, ANY_BODY).body.size(), 1u << 20);
}

TEST_F(HttpClientTest, FailuresCarryLibcurlsReadableMessage)
{
    site.redirect("/to-file", "file:///etc/passwd").redirect("/to-ftp", "ftp://127.0.0.1/x");
    site.start();
    HttpClient client;
    auto handle = client.open_handle();
    try {
        handle->get("http://127.0.0.1:1/x", 3.0, ANY_BODY);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_THAT(e.what(), StartsWith("Failed to connect to 127.0.0.1 port 1"));
    }
    try {
        handle->get("ftp://" + site.netloc() + "/x", 3.0, ANY_BODY);
        FAIL();
    } catch (const HttpError& e) {
        EXPECT_THAT(e.what(), HasSubstr("ftp"));
    }
    // Redirects lead only to http and https.
    for (const char* path : {"/to-file", "/to-ftp"}) {
        try {
            handle->get(site.url(path), 3.0, ANY_BODY);
            FAIL() << path << " was followed";
        } catch (const HttpError& e) {
            EXPECT_THAT(e.what(), HasSubstr("not supported")) << path;
        }
    }
}

TEST_F(HttpClientTest, ReportsRunningOutOfDescriptorsAsSuch)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens a pipe to check memory it may not read; with no descriptor
    // left that check fails and reports memory errors that are not there.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
    site.page("/", "<p>x</p>");
    site.start();
    HttpClient client;
    auto handle = client.open_handle();
    test::DescriptorLimit limit(test::open_descriptors() + 32);
    limit.exhaust();
    EXPECT_THROW(handle->get(site.url("/"), 3.0, ANY_BODY), OutOfDescriptors);
    limit.give_back();
    EXPECT_EQ(handle->get(site.url("/"), 3.0, ANY_BODY).status, 200);
}

TEST_F(HttpClientTest, CountsHeldBodiesOnTheBodyBudget)
{
    constexpr std::size_t MiB = std::size_t{1} << 20;
    site.page("/3", std::string(3 * MiB, 'x')).page("/5", std::string(5 * MiB, 'x'));
    site.start();
    auto budget = std::make_shared<MemoryBudget>(8 * MiB, false);
    HttpSettings settings;
    settings.body_memory = budget;
    HttpClient client(settings);
    auto first = client.open_handle();
    auto second = client.open_handle();
    {
        // Twice the body, in whole MiB: room for its text as well.
        const HttpResponse held = first->get(site.url("/3"), 3.0, ANY_BODY);
        EXPECT_EQ(held.memory.bytes(), 6 * MiB);
        EXPECT_EQ(budget->in_use(), 6 * MiB);
        // No room for a second body while the first is held: the request fails at its limit
        // (long enough that a busy machine's pauses in sending are no stall).
        try {
            second->get(site.url("/3"), 2.0, ANY_BODY);
            ADD_FAILURE() << "the second body was held beyond the budget";
        } catch (const HttpError& e) {
            EXPECT_THAT(e.what(), HasSubstr("finds no memory free for it"));
        }
        EXPECT_EQ(budget->in_use(), 6 * MiB);
    }
    EXPECT_EQ(budget->in_use(), 0u);
    // A body whose share exceeds the whole budget fails at once.
    EXPECT_THROW(second->get(site.url("/5"), 3.0, ANY_BODY), HttpError);
    EXPECT_EQ(second->get(site.url("/3"), 3.0, ANY_BODY).memory.bytes(), 6 * MiB);
    EXPECT_LE(budget->peak(), budget->capacity());
}

TEST_F(HttpClientTest, EncodesSpacesAndNonAsciiInTheRequestLine)
{
    std::string seen_target;
    site.server().Get(R"(/dir/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        seen_target = req.target;
        res.set_content("ok", "text/plain");
    });
    site.redirect("/moved", "/dir/c d\xC3\xA4.html");
    site.start();
    HttpClient client;
    const std::string requested = site.url("/dir/a b\xC3\xA4.html?q=x y");
    HttpResponse r = client.open_handle()->get(requested, 3.0, ANY_BODY);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(seen_target, "/dir/a%20b%C3%A4.html?q=x%20y");
    EXPECT_EQ(r.url, requested);  // as given, when nothing redirected it
    r = client.open_handle()->get(site.url("/moved"), 3.0, ANY_BODY);
    // A redirect's target as libcurl sent it, encoded its own way.
    EXPECT_EQ(seen_target, "/dir/c%20d%c3%a4.html");
    EXPECT_EQ(r.url, site.url("/dir/c%20d%c3%a4.html"));
    EXPECT_EQ(encode_request_url("http://Host:8/p%41?a=<b>"), "http://Host:8/p%41?a=%3Cb%3E");
}

TEST_F(HttpClientTest, TimesOutAStalledResponseAfterTheStepLimit)
{
    site.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 400 && !site.closing(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/html");
    });
    site.start();
    HttpClient client;
    const auto started = std::chrono::steady_clock::now();
    try {
        client.open_handle()->get(site.url("/stall"), 1.0, ANY_BODY);
        FAIL() << "a stalled response was accepted";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Timed out: no data received for 1 s");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::duration<double>(3.5 * test::slowdown()));
}

// The limit is on each wait for data, not on the rate: a body that comes a byte every two
// seconds is read whole; headers followed by silence fail once the limit has passed.
TEST_F(HttpClientTest, FailsOnlyWhenNoByteArrivesWithinTheStepLimit)
{
    // Serves `bytes` bytes of body, `gap_ms` apart, then keeps the response open for
    // `silence_ms` before ending it.
    const auto trickle = [this](int bytes, int gap_ms, int silence_ms) {
        return [=, this](const httplib::Request&, httplib::Response& res) {
            // Waits until a deadline, not for a count of naps: on a busy machine each nap
            // oversleeps, and the gaps would grow past the limit.
            const auto pause = [this](int ms) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                while (std::chrono::steady_clock::now() < until && !site.closing())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                return !site.closing();
            };
            // A type that the server does not compress: its compressor would hold the bytes.
            res.set_chunked_content_provider(
                "application/octet-stream", [=, sent = 0](size_t, httplib::DataSink& sink) mutable {
                    if (sent == bytes) {
                        pause(silence_ms);
                        sink.done();
                        return true;
                    }
                    if (sent++ > 0 && !pause(gap_ms))
                        return false;
                    return sink.write("x", 1);
                });
        };
    };
    site.server().Get("/every-second-and-a-half", trickle(5, 1500, 0));
    site.server().Get("/then-silence", trickle(1, 0, 10'000));
    site.start();
    HttpClient client;
    auto handle = client.open_handle();
    EXPECT_EQ(handle->get(site.url("/every-second-and-a-half"), 3.0, ANY_BODY).body, "xxxxx");
    try {
        handle->get(site.url("/then-silence"), 3.0, ANY_BODY);
        FAIL() << "a silent server was waited for beyond the limit";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Timed out: no data received for 3 s");
    }
}

TEST_F(HttpClientTest, KeepsAtMostTheIdleLimitAndWaitsForAFreeConnection)
{
    std::mutex mutex;
    std::vector<std::string> connection_headers;
    site.server().Get("/c", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        connection_headers.push_back(req.get_header_value("Connection"));
        res.set_content("ok", "text/plain");
    });
    site.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("ok", "text/plain");
    });
    site.start();
    HttpSettings settings;
    settings.max_idle = 1;
    settings.max_connections = 2;
    HttpClient client(settings);
    auto keeper = client.open_handle();
    auto second = client.open_handle();
    auto third = client.open_handle();
    EXPECT_EQ(keeper->get(site.url("/c"), 3.0, ANY_BODY).status, 200);
    EXPECT_EQ(second->get(site.url("/c"), 3.0, ANY_BODY).status, 200);
    EXPECT_EQ(connection_headers, (std::vector<std::string>{"", "close"}));

    // The keeper holds one of the two connections for good; while the second handle uses the
    // other one, the third waits for it, within its time limit.
    auto slow = std::async(std::launch::async,
                           [&] { return second->get(site.url("/slow"), 3.0, ANY_BODY).status; });
    for (int i = 0; i < 500 && site.hits("/slow") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    try {
        third->get(site.url("/c"), 0.1, ANY_BODY);
        FAIL() << "a third connection was opened";
    } catch (const HttpError& e) {
        EXPECT_STREQ(e.what(), "Timed out waiting for a free connection (2 in use)");
    }
    EXPECT_EQ(third->get(site.url("/c"), 3.0, ANY_BODY).status, 200);  // waits for /slow
    EXPECT_EQ(slow.get(), 200);
}

TEST_F(HttpClientTest, SendsTheLoginApartFromTheUrlAndOnlyToItsOwnHostAndPort)
{
    LocalSite other;
    std::mutex mutex;
    std::vector<std::string> seen;  // Authorization headers, "-" when there was none
    const auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back(req.has_header("Authorization") ? req.get_header_value("Authorization")
                                                       : "-");
        res.set_content("ok", "text/plain");
    };
    site.server().Get("/auth", record);
    other.server().Get("/there", record);
    site.redirect("/away", other.url("/there"));
    site.start();
    other.start();
    const std::string with_user = "http://alice:****@" + site.netloc();
    HttpClient client;
    auto handle = client.open_handle();

    EXPECT_EQ(handle->get(site.url("/auth"), 3.0, ANY_BODY, "alice:S3cret").status, 200);
    // The URL's own login, percent-decoded; a given one takes the place of a masked one.
    EXPECT_EQ(handle->get("http://al%69ce:p%40ss@" + site.netloc() + "/auth", 3.0, ANY_BODY).status,
              200);
    EXPECT_EQ(handle->get(with_user + "/auth", 3.0, ANY_BODY, "alice:S3cret").status, 200);
    // Nothing is left over for the handle's next request, and nothing follows a redirect to
    // another port.
    EXPECT_EQ(handle->get(site.url("/auth"), 3.0, ANY_BODY).status, 200);
    EXPECT_EQ(handle->get(with_user + "/away", 3.0, ANY_BODY, "alice:S3cret").status, 200);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"Basic YWxpY2U6UzNjcmV0", "Basic YWxpY2U6cEBzcw==",
                                              "Basic YWxpY2U6UzNjcmV0", "-", "-"}));
}

}  // namespace
}  // namespace sitelark
