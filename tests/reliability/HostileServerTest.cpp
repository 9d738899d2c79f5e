// Crawls against a server that misbehaves in one way per case. Each case: an
// index page links to the hostile endpoint and then to an ordinary page; one
// worker takes them in that order, so the ordinary page is fetched only after
// the hostile request has ended. Whatever the fault, the hostile row must end
// visited (ok, or failed with a readable message) within its time bound, memory
// stays bounded, the crawl goes on, and every row of the catalogue stays
// well-formed.

#include "Bombs.h"
#include "CatalogueChecks.h"
#include "FaultServer.h"
#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"
#include "support/Slowdown.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sitelark {
namespace {

const double SLOWDOWN = test::slowdown();
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double RSS_ALLOWANCE = 2.0;  // the sanitizers' shadow memory and quarantine
#else
constexpr double RSS_ALLOWANCE = 1.0;
#endif

constexpr std::size_t MiB = std::size_t{1} << 20;
// Far above what one page may hold (the client's body limit is 32 MiB): a
// client that held a bomb or an endless body whole would cross the memory bound
// below.
constexpr std::size_t BOMB_BYTES = 512 * MiB;
constexpr double PEAK_RSS_BOUND_MIB = 450.0;

using test::Exchange;
using test::FaultServer;

struct HostileCase {
    const char* name;
    std::function<FaultServer::Route()> make_route;  // serves "/hostile"; made before the crawl
    bool ok;                                         // visit recorded as ok or as failed
    std::optional<long> status;                      // status when ok
    std::string message;                             // part of the failure's message when not ok
    double bound_seconds;                            // the whole crawl, without sanitizers
    std::string tail_link = {};  // a link placed after the hostile part of the page
    // Whether the bound is on the process's CPU time rather than the time that passed: a page's
    // cost is work, which a busy machine stretches in time but not in CPU; a server's stall is
    // time, whatever the machine does.
    bool bound_is_cpu = false;
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c)
{
    return out << c.name;
}

bool valid_utf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = b < 0x80         ? 1
                        : (b >> 5) == 6  ? 2
                        : (b >> 4) == 14 ? 3
                        : (b >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

// User and system CPU time of the whole process so far.
double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// Streams `chunk` until the client gives up or the server closes.
void stream_forever(Exchange& ex, const std::string& chunk)
{
    while (ex.send(chunk)) {
    }
}

/// A route made once, before the crawl.
std::function<FaultServer::Route()> fixed(FaultServer::Route route)
{
    return [route = std::move(route)] { return route; };
}

/// A route that serves a bomb of BOMB_BYTES in `encoding`, compressed before
/// the crawl.
std::function<FaultServer::Route()> bomb_route(const char* encoding,
                                               std::string (*compress)(std::size_t))
{
    return [encoding, compress] {
        auto bomb = std::make_shared<std::string>(compress(BOMB_BYTES));
        return FaultServer::Route([encoding, bomb](Exchange& ex) {
            ex.respond(200, "text/html", *bomb,
                       std::string("Content-Encoding: ") + encoding + "\r\n");
        });
    };
}

void redirect_chain(Exchange& ex, int hops)
{
    // "/hostile?n" redirects to "/hostile?n-1" until 0, which is a page.
    const auto q = ex.target().find('?');
    const int left = q == std::string::npos ? hops : std::stoi(ex.target().substr(q + 1));
    if (left == 0)
        ex.respond(200, "text/html", "<p>end of the chain</p>");
    else
        ex.redirect("/hostile?" + std::to_string(left - 1));
}

std::string html_of(const std::string& body_part, const std::string& tail)
{
    return "<html><body>" + body_part + "<a href=\"" + tail + "\">tail</a></body></html>";
}

std::vector<HostileCase> hostile_cases()
{
    const std::string html_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n";
    std::vector<HostileCase> cases = {
        {"EndlessChunkedBody",
         fixed([=](Exchange& ex) {
             if (ex.send(html_head + "Transfer-Encoding: chunked\r\n\r\n"))
                 stream_forever(ex, "10000\r\n" + std::string(0x10000, 'x') + "\r\n");
         }),
         false,
         {},
         "exceeds the limit",
         15},
        {"HugeContentLengthEndlessBody",
         fixed([=](Exchange& ex) {
             if (ex.send(html_head + "Content-Length: 1000000000000000\r\n\r\n"))
                 stream_forever(ex, std::string(0x10000, 'x'));
         }),
         false,
         {},
         "exceeds the limit",
         15},
        {"HugeContentLengthThenClose",
         fixed([=](Exchange& ex) {
             ex.send(html_head + "Content-Length: 1000000000000000\r\n\r\n<html><p>short");
         }),
         false,
         {},
         "transfer closed",
         5},
        {"TrickleWithGapsBeyondTheStepLimit",
         fixed([=](Exchange& ex) {
             if (!ex.send(html_head + "Content-Length: 100000\r\n\r\n"))
                 return;
             while (ex.send("x") && ex.pause(4000)) {
             }
         }),
         false,
         {},
         "no data received for 3 s",
         15},
        {"TrickleAboveTheFloorEnds", fixed([=](Exchange& ex) {
             const std::string body = "<a href=/tail>t</a>";
             if (!ex.send(html_head + "Content-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n"))
                 return;
             for (char c : body)
                 if (!ex.send(std::string(1, c)) || !ex.pause(150))
                     return;
         }),
         true, 200, "", 10, "/tail"},
        {"NeverSendsHeaders",
         fixed([](Exchange& ex) { ex.pause(60'000); }),
         false,
         {},
         "no data received for 3 s",
         8},
        {"HeadersThenSilence",
         fixed([=](Exchange& ex) {
             if (ex.send(html_head + "Content-Length: 100\r\n\r\n"))
                 ex.pause(60'000);
         }),
         false,
         {},
         "no data received for 3 s",
         8},
        {"EmptyReply", fixed([](Exchange&) {}), false, {}, "Empty reply", 5},
        {"NotHttpAtAll",
         fixed([](Exchange& ex) { ex.send(std::string("\0\x01garbage\r\n\r\n", 13)); }),
         false,
         {},
         "HTTP/0.9",
         5},
        {"EndlessHeaders",
         fixed([](Exchange& ex) {
             if (ex.send("HTTP/1.1 200 OK\r\n"))
                 stream_forever(ex, "X-Filler: " + std::string(1000, 'h') + "\r\n");
         }),
         false,
         {},
         "header",
         10},
        {"SelfRedirect",
         fixed([](Exchange& ex) { ex.redirect("/hostile"); }),
         false,
         {},
         "Maximum (10) redirects followed",
         5},
        {"RedirectLoopOfTwo",
         fixed([](Exchange& ex) {
             ex.redirect(ex.target() == "/hostile" ? "/hostile?b" : "/hostile");
         }),
         false,
         {},
         "Maximum (10) redirects followed",
         5},
        {"TenRedirects", fixed([](Exchange& ex) { redirect_chain(ex, 10); }), true, 200, "", 5},
        {"ElevenRedirects",
         fixed([](Exchange& ex) { redirect_chain(ex, 11); }),
         false,
         {},
         "Maximum (10) redirects followed",
         5},
        {"RedirectToFtp",
         fixed([](Exchange& ex) { ex.redirect("ftp://127.0.0.1:1/file"); }),
         false,
         {},
         "ftp",
         5},
        {"RedirectToFile",
         fixed([](Exchange& ex) { ex.redirect("file:///etc/passwd"); }),
         false,
         {},
         "file",
         5},
        // Bombs are work (inflating up to the body limit): bounded by CPU time.
        {"GzipBomb",
         bomb_route("gzip", test::gzip_bomb),
         false,
         {},
         "exceeds the limit",
         10,
         "",
         true},
        {"DeflateBomb",
         bomb_route("deflate", test::deflate_bomb),
         false,
         {},
         "exceeds the limit",
         10,
         "",
         true},
        {"BrotliBomb",
         bomb_route("br", test::brotli_bomb),
         false,
         {},
         "exceeds the limit",
         10,
         "",
         true},
        {"ZstdBomb",
         bomb_route("zstd", test::zstd_bomb),
         false,
         {},
         "exceeds the limit",
         10,
         "",
         true},
        {"ContentTypeInAChunkedTrailer", fixed([=](Exchange& ex) {
             const std::string body = html_of("", "/tail");
             char size[16] = {};
             std::to_chars(size, size + sizeof size - 1, body.size(), 16);
             ex.send(html_head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + body +
                     "\r\n0\r\nContent-Type: application/octet-stream\r\n\r\n");
         }),
         true, 200, "", 5, "/tail"},
        {"ResetMidBody",
         fixed([=](Exchange& ex) {
             if (ex.send(html_head + "Content-Length: 100000\r\n\r\n" + std::string(5000, 'x')))
                 ex.pause(200);
             ex.reset();
         }),
         false,
         {},
         "reset",
         5},
    };
    return cases;
}

/// Cases whose page is well-formed HTTP but hostile HTML; the page ends with a
/// link to "/tail", which must be catalogued (the whole page was read).
std::vector<HostileCase> hostile_page_cases()
{
    struct PageCase {
        const char* name;
        std::function<std::string()> make;  // the page without its tail link
        std::string content_type = "text/html; charset=utf-8";
        double bound_seconds = 20;  // CPU time of the whole crawl
        std::string refused = {};   // part of the message when the parser refuses the page
    };
    const std::vector<PageCase> pages = {
        // With its tail link, as many links as one page may hand the crawl.
        {"HundredThousandLinks",
         [] {
             std::string html;
             for (std::size_t i = 0; i + 1 < MAX_PAGE_LINKS; ++i)
                 html += "<a href=\"http://elsewhere.invalid/p" + std::to_string(i) + "\">x</a>";
             return html;
         }},
        // Gumbo needs time quadratic in the nesting depth: pages nested this deep are refused
        // by their shape before parsing, so their fate is the same on any machine.
        {"FortyThousandUnclosedTags",
         [] {
             std::string html;
             for (int i = 0; i < 40'000; ++i)
                 html += i % 2 ? "<div><span>" : "<p><b>";
             return html;
         },
         "text/html", 5, "nests elements more than 4096 deep"},
        {"ThreeHundredThousandNestedElements",
         [] {
             std::string html;
             for (int i = 0; i < 300'000; ++i)
                 html += "<div>";
             html += "deep";
             for (int i = 0; i < 300'000; ++i)
                 html += "</div>";
             return html;
         },
         "text/html", 5, "nests elements more than 4096 deep"},
        // As deep as is read: parsed whole, its last link found.
        {"FourThousandNestedElements",
         [] {
             std::string html;
             for (int i = 0; i < 4'000; ++i)
                 html += "<div>";
             return html;
         }},
        {"InvalidUtf8",
         [] {
             return std::string(
                 "<p>\xff\xfe\xc0\x80\xed\xa0\x80</p><a "
                 "href=\"/bad\xff\xfe\">b</a>");
         }},
        {"WrongDeclaredCharset",
         [] { return std::string("<p>caf\xe9</p><a href=\"/caf\xe9\">c</a>"); }},
        {"UnknownCharset", [] { return std::string("<a href=\"/caf\xc3\xa9\">c</a>"); },
         "text/html; charset=x-no-such-charset"},
        {"NulAndControlCharactersInLinks",
         [] {
             const std::string nul(1, '\0');
             return "<a href=\"/n" + nul + "ul\">n</a><a href=\"/c\x01\x02\x7f\">c</a>" +
                    "<a href=\"/t\tab\nline\">t</a><a href=\"" + nul + "\">z</a>";
         }},
        {"TenThousandCharacterUrls",
         [] {
             return "<a href=\"/long/" + std::string(10'000, 'a') + "\">l</a><a href=\"/q?" +
                    std::string(10'000, 'q') + "\">q</a><a href=\"http://" +
                    std::string(10'000, 'h') + ".invalid/\">h</a>";
         }},
    };
    std::vector<HostileCase> cases;
    for (const PageCase& p : pages) {
        cases.push_back({p.name,
                         [make = p.make, type = p.content_type] {
                             auto body = std::make_shared<std::string>(html_of(make(), "/tail"));
                             return FaultServer::Route(
                                 [body, type](Exchange& ex) { ex.respond(200, type, *body); });
                         },
                         p.refused.empty(), p.refused.empty() ? 200 : std::optional<long>{},
                         p.refused, p.bound_seconds, p.refused.empty() ? "/tail" : "", true});
    }
    return cases;
}

class HostileServerTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServerTest, TheRowEndsVisitedInTimeAndTheCrawlGoesOn)
{
    const HostileCase& c = GetParam();
    FaultServer server;
    server.page("/", "<a href=\"/hostile\">h</a><a href=\"/after\">a</a>")
        .page("/after", "<p>after</p>")
        .page("/tail", "<p>tail</p>")
        .route("/hostile", c.make_route());
    server.start();

    test::TempDir dir;
    const std::string db_path = dir.file("sitelark.db");
    LinkDB db(db_path);
    std::mutex log_mutex;
    std::vector<std::string> log;
    SpiderEngine engine(db, server.url("/"), {.workers = 1, .max_depth = 2},
                        [&](const std::string& line) {
                            std::lock_guard lock(log_mutex);
                            log.push_back(line);
                        });
    const auto began = std::chrono::steady_clock::now();
    const double cpu_began = process_cpu_seconds();
    engine.start();
    engine.join();
    const double seconds =
        c.bound_is_cpu
            ? process_cpu_seconds() - cpu_began
            : std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(seconds, c.bound_seconds * SLOWDOWN) << (c.bound_is_cpu ? "CPU seconds" : "seconds");
    EXPECT_LT(peak_rss_mib(), PEAK_RSS_BOUND_MIB * RSS_ALLOWANCE);

    std::map<std::string, LinkRow> rows;
    for (LinkRow& row : db.fetch_all()) {
        // Every row in a state of the life cycle, every text valid UTF-8.
        const bool visited = row[Column::was_visited].as_int() == 1;
        EXPECT_EQ(row[Column::was_queued].as_int(), 1) << row[Column::url].as_text();
        if (visited && row[Column::visit_ok].as_int() == 1) {
            EXPECT_TRUE(row[Column::status_code].is_int());
            EXPECT_EQ(row[Column::error_text].as_text(), "");
        } else if (visited) {
            EXPECT_TRUE(row[Column::status_code].is_null());
            EXPECT_EQ(row[Column::content_type].as_text(), "");
            EXPECT_NE(row[Column::error_text].as_text(), "");
        }
        for (std::size_t i = 0; i < LinkRow::size(); ++i)
            EXPECT_TRUE(valid_utf8(row[i].as_text())) << "column " << i;
        const std::string path(row[Column::path].as_text());
        rows.emplace(path, std::move(row));
    }
    EXPECT_EQ(test::integrity_check(db_path), "ok");

    ASSERT_TRUE(rows.contains("/hostile"));
    const LinkRow& hostile = rows.at("/hostile");
    EXPECT_EQ(hostile[Column::was_visited].as_int(), 1);
    EXPECT_EQ(hostile[Column::visit_ok].as_int(), c.ok ? 1 : 0)
        << hostile[Column::error_text].as_text();
    if (c.ok) {
        EXPECT_EQ(hostile[Column::status_code].as_int(), c.status.value_or(-1));
    } else {
        EXPECT_NE(hostile[Column::error_text].as_text().find(c.message), std::string::npos)
            << hostile[Column::error_text].as_text();
    }
    // The crawl went on after the hostile request, and the pages around it are
    // intact.
    for (const char* path : {"/", "/after"}) {
        ASSERT_TRUE(rows.contains(path)) << path;
        EXPECT_EQ(rows.at(path)[Column::visit_ok].as_int(), 1) << path;
        EXPECT_EQ(rows.at(path)[Column::status_code].as_int(), 200) << path;
    }
    if (!c.tail_link.empty()) {
        ASSERT_TRUE(rows.contains(c.tail_link)) << "the page was not read to its end";
        EXPECT_EQ(rows.at(c.tail_link)[Column::visit_ok].as_int(), 1);
    }
}

// A body that trickles just above the low-speed floor, without end, never stalls a step; the
// ceiling on the whole request ends it. (The crawl's ceiling is a minute; a short one here.)
TEST(HostileClient, AnEndlessTrickleAboveTheFloorEndsAtTheRequestCeiling)
{
    FaultServer server;
    server.route("/trickle", [](Exchange& ex) {
        if (!ex.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     "Content-Length: 100000000\r\n\r\n"))
            return;
        while (ex.send("xx") && ex.pause(500)) {
        }
    });
    server.start();
    HttpSettings settings;
    settings.max_request_time = 2.0;
    HttpClient client(settings);
    const auto handle = client.open_handle();
    const auto began = std::chrono::steady_clock::now();
    try {
        handle->get(server.url("/trickle"), 1.0,
                    [](std::string_view, std::string_view) { return true; });
        ADD_FAILURE() << "the trickle was read to an end";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began,
              std::chrono::duration<double>(6.0 * SLOWDOWN));
}

// The Content-Type is the final response's header, however the headers around it are written.
TEST(HostileClient, TakesTheContentTypeFromTheFinalHeaderBlockOnly)
{
    struct Case {
        const char* name;
        std::string response;  // after "HTTP/1.1 200 OK\r\nConnection: close\r\n"
        std::string content_type;
    };
    const std::string page = "<a href=/x>x</a>";  // 0x10 bytes, one chunk
    const std::string length = "Content-Length: " + std::to_string(page.size()) + "\r\n";
    const Case cases[] = {
        {"a chunked trailer",
         "Content-Type: text/html\r\nTrailer: Content-Type\r\n"
         "Transfer-Encoding: chunked\r\n\r\n" +
             ("10\r\n" + page + "\r\n") + "0\r\nContent-Type: application/octet-stream\r\n\r\n",
         "text/html"},
        {"a value folded onto the next line",
         "Content-Type:\r\n text/html;\r\n\tcharset=utf-8\r\n" + length + "\r\n" + page,
         "text/html; charset=utf-8"},
        {"a header line that starts like a status line",
         "Content-Type: text/html\r\nHTTP/1.1-Note: x\r\n" + length + "\r\n" + page, "text/html"},
        {"a fold after another header",
         "Content-Type: text/html\r\nX-Long: a\r\n b\r\n" + length + "\r\n" + page, "text/html"},
        {"no Content-Type", length + "\r\n" + page, ""},
    };
    FaultServer server;
    server.route("/interim", [&](Exchange& ex) {
        ex.send(
            "HTTP/1.1 103 Early Hints\r\nContent-Type: text/plain\r\n\r\n"
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n" +
            length + "\r\n" + page);
    });
    server.route("/moved", [](Exchange& ex) {
        ex.send(
            "HTTP/1.1 302 Found\r\nContent-Type: text/html\r\nLocation: /plain\r\n"
            "Content-Length: 0\r\n\r\n");
    });
    server.route("/plain", [&](Exchange& ex) {
        ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\n" + length + "\r\n" + page);
    });
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        server.route("/" + std::to_string(i), [&cases, i](Exchange& ex) {
            ex.send("HTTP/1.1 200 OK\r\nConnection: close\r\n" + cases[i].response);
        });
    }
    server.start();
    HttpClient client;
    const auto handle = client.open_handle();
    const auto check = [&](const std::string& path, const std::string& expected) {
        std::string filtered = "(not asked)";
        const HttpResponse r =
            handle->get(server.url(path), 3.0, [&](std::string_view type, std::string_view) {
                filtered = type;
                return true;
            });
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.content_type, expected) << path;
        EXPECT_EQ(filtered, expected) << path;
        EXPECT_EQ(r.body, page) << path;
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        check("/" + std::to_string(i), cases[i].content_type);
    }
    check("/interim", "text/html");
    check("/moved", "");
}

// Failures that libcurl reports in its own terms are told as what happened.
TEST(HostileClient, FailuresSayWhatWentWrong)
{
    const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n";
    struct Case {
        const char* path;
        std::string response;
        std::string message;
    };
    const std::string gzipped = test::gzip_bomb(1000) + "stray bytes";
    const Case cases[] = {
        {"/long-header", head + "X-Big: " + std::string(200'000, 'h') + "\r\n\r\n<p>x</p>",
         "Response header line too large (over 100 KiB)"},
        {"/long-location",
         "HTTP/1.1 302 Found\r\nLocation: /" + std::string(200'000, 'l') +
             "\r\nContent-Length: 0\r\n\r\n",
         "Response header line too large (over 100 KiB)"},
        {"/stray",
         head + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gzipped.size()) +
             "\r\n\r\n" + gzipped,
         "Response body is not valid for its Content-Encoding: gzip"},
    };
    FaultServer server;
    for (const Case& c : cases)
        server.route(c.path, [&c](Exchange& ex) { ex.send(c.response); });
    server.start();
    HttpClient client;
    const auto handle = client.open_handle();
    const BodyFilter any = [](std::string_view, std::string_view) { return true; };
    const auto failure = [&](const std::string& url) -> std::string {
        try {
            handle->get(url, 3.0, any);
        } catch (const HttpError& e) {
            return e.what();
        }
        return "(no failure)";
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(server.url(c.path)), c.message) << c.path;
    const std::string long_url = server.url("/" + std::string(8'000'000, 'u'));
    EXPECT_EQ(failure(long_url), "URL too long for the HTTP client: " +
                                     std::to_string(long_url.size()) + " bytes (at most 8000000)");
}

std::string gzip(const std::string& data)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Pages that are tiny on the wire and need about 60 bytes of parser memory for each of their
// bytes, fetched by many workers at once: bodies and parses together stay within the crawl's
// page memory, every such page is refused with a message, and an ordinary page beside them is
// parsed as usual.
TEST(HostileSite, ManyPagesThatExplodeInTheParserStayWithinThePageMemory)
{
    constexpr int PAGES = 12;
    std::string bare_attributes;
    for (int i = 0; i < 300'000; ++i)  // 2.1 MB, a few KB with gzip
        bare_attributes += "<a b=c>";
    const auto packed = std::make_shared<std::string>(gzip(bare_attributes));
    bare_attributes = std::string();

    FaultServer server;
    std::string index;
    for (int i = 0; i < PAGES; ++i) {
        const std::string path = "/p" + std::to_string(i);
        index += "<a href=\"" + path + "\">p</a>";
        server.route(path, [packed](Exchange& ex) {
            ex.respond(200, "text/html", *packed, "Content-Encoding: gzip\r\n");
        });
    }
    index += "<a href=\"/real\">r</a>";
    server.page("/", index).page("/real", html_of("<p>ordinary</p>", "/tail"));
    server.page("/tail", "<p>tail</p>");
    server.start();

    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    const PageMemory memory = PageMemory::of(24 * MiB, 96 * MiB);
    SpiderEngine engine(db, server.url("/"), {.workers = PAGES, .max_depth = 2}, {}, memory);
    engine.start();
    engine.join();

    std::map<std::string, LinkRow> rows;
    for (LinkRow& row : db.fetch_all())
        rows.emplace(std::string(row[Column::path].as_text()), std::move(row));
    for (int i = 0; i < PAGES; ++i) {
        const std::string path = "/p" + std::to_string(i);
        ASSERT_TRUE(rows.contains(path)) << path;
        EXPECT_EQ(rows.at(path)[Column::was_visited].as_int(), 1) << path;
        EXPECT_EQ(rows.at(path)[Column::visit_ok].as_int(), 0) << path;
        // Refused by the parser, or, while the pages before it wait to be parsed, for want of
        // memory for its body.
        EXPECT_THAT(
            std::string(rows.at(path)[Column::error_text].as_text()),
            ::testing::AnyOf(::testing::MatchesRegex("HTML page of 2100000 bytes needs more than "
                                                     "[0-9]+ MiB to parse; refused"),
                             ::testing::StartsWith("Response body of over ")))
            << path;
    }
    ASSERT_TRUE(rows.contains("/tail")) << "the ordinary page was not parsed";
    EXPECT_EQ(rows.at("/real")[Column::visit_ok].as_int(), 1);

    EXPECT_LE(memory.bodies->peak(), memory.bodies->capacity());
    EXPECT_LE(memory.parsing->peak(), memory.parsing->capacity());
    EXPECT_EQ(memory.bodies->in_use() + memory.parsing->in_use(), 0u);
    // Without the budgets the twelve parses would take some 770 MB at once.
    EXPECT_LT(peak_rss_mib(), 300.0 * RSS_ALLOWANCE);
}

// A page of `count` image links to distinct addresses whose names begin with `prefix`.
std::string page_of_links(const std::string& prefix, std::size_t count)
{
    std::string html = "<!doctype html><title>links</title>";
    html.reserve(html.size() + count * (prefix.size() + 16));
    for (std::size_t i = 0; i < count; ++i)
        html += "<img src=" + prefix + std::to_string(i) + ">";
    return html;
}

// A page with more links than one page may hand the crawl is refused with a message, as a page
// beyond the parse memory is, and pages below that bound wait for each other's links: the links
// of pages in progress stay within the crawl's budget however many links each holds.
TEST(HostileSite, APageOfTooManyLinksIsRefusedAndPagesInProgressShareTheLinkBudget)
{
    const auto dense = std::make_shared<std::string>(gzip(page_of_links("d", MAX_PAGE_LINKS + 1)));
    const std::string dense_size = std::to_string(page_of_links("d", MAX_PAGE_LINKS + 1).size());
    FaultServer server;
    std::string index = "<a href=\"/dense\">d</a>";
    server.route("/dense", [dense](Exchange& ex) {
        ex.respond(200, "text/html", *dense, "Content-Encoding: gzip\r\n");
    });
    for (int p = 0; p < 3; ++p) {
        const std::string path = "/p" + std::to_string(p);
        const auto many = std::make_shared<std::string>(gzip(page_of_links(path + "-", 60'000)));
        server.route(path, [many](Exchange& ex) {
            ex.respond(200, "text/html", *many, "Content-Encoding: gzip\r\n");
        });
        index += "<a href=\"" + path + "\">p</a>";
    }
    server.page("/", index);
    server.start();

    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    // Room for the links of one page at the bound: the pages of 60,000 links go one by one.
    const PageMemory memory =
        PageMemory::of(BODY_MEMORY, PARSE_MEMORY, 4, PARSE_MEMORY_SHARED, MAX_PAGE_LINKS);
    SpiderEngine engine(db, server.url("/"), {.workers = 4, .max_depth = 1}, {}, memory);
    engine.start();
    engine.join();

    std::map<std::string, LinkRow> rows;
    for (LinkRow& row : db.fetch_all())
        rows.emplace(std::string(row[Column::path].as_text()), std::move(row));
    EXPECT_EQ(rows.size(), 5u);  // the links of depth 2 are not catalogued
    ASSERT_TRUE(rows.contains("/dense"));
    EXPECT_EQ(rows.at("/dense")[Column::was_visited].as_int(), 1);
    EXPECT_EQ(rows.at("/dense")[Column::visit_ok].as_int(), 0);
    EXPECT_EQ(rows.at("/dense")[Column::error_text].as_text(),
              "HTML page of " + dense_size + " bytes holds more than 100000 links; refused");
    for (int p = 0; p < 3; ++p) {
        const std::string path = "/p" + std::to_string(p);
        ASSERT_TRUE(rows.contains(path)) << path;
        EXPECT_EQ(rows.at(path)[Column::visit_ok].as_int(), 1) << path;
    }
    EXPECT_GE(memory.links->peak(), 60'000u);
    EXPECT_LE(memory.links->peak(), memory.links->capacity());
    EXPECT_EQ(memory.links->in_use(), 0u);
}

// A crawl's time limit holds whatever a page holds: a page of 400,000 links once took its
// crawl half a minute and more after its parse, since every link was handled and stored.
TEST(HostileSite, ATimeLimitHoldsOverAPageOfManyLinks)
{
    constexpr int LIMIT_SECONDS = 10;
    const auto dense = std::make_shared<std::string>(gzip(page_of_links("d", 4 * MAX_PAGE_LINKS)));
    FaultServer server;
    server.route("/dense", [dense](Exchange& ex) {
        ex.respond(200, "text/html", *dense, "Content-Encoding: gzip\r\n");
    });
    server.page("/", "<a href=\"/dense\">d</a>");
    server.start();

    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    CrawlOptions options;
    options.time_limit = std::chrono::seconds(LIMIT_SECONDS);
    const auto began = std::chrono::steady_clock::now();
    {
        // Until the engine is gone: a worker still busy with a page outlives join.
        SpiderEngine engine(db, server.url("/"), options);
        engine.start();
        engine.join();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took.count(), LIMIT_SECONDS + 8.0 * SLOWDOWN) << "seconds";
}

std::vector<HostileCase> all_cases()
{
    std::vector<HostileCase> cases = hostile_cases();
    for (HostileCase& c : hostile_page_cases())
        cases.push_back(std::move(c));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileServerTest, ::testing::ValuesIn(all_cases()),
                         [](const auto& one) { return std::string(one.param.name); });

}  // namespace
}  // namespace sitelark
