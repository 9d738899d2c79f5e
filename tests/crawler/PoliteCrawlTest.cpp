// Crawls under the options beyond the window's: robots.txt, rate, retries, include and exclude
// patterns, external links checked once, and the budgets.

#include "CrawlFixture.h"
#include "support/Slowdown.h"

#include "crawler/Politeness.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitelark::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// The arrival times of requests, as the server saw them.
class RequestLog {
public:
    // Handlers call this from the server's own threads, hence the lock. The clock is read while
    // the lock is held, so entries are appended in non-decreasing order.
    void add()
    {
        std::lock_guard lock(_mutex);
        _times.push_back(Clock::now());
    }
    // Returns a copy taken under the lock, so a test can sort and walk its own vector without
    // touching the log.
    std::vector<Clock::time_point> times() const
    {
        std::lock_guard lock(_mutex);
        return _times;
    }

private:
    // Mutable so that the const times() can lock it. It guards _times in both methods.
    mutable std::mutex _mutex;
    std::vector<Clock::time_point> _times;
};

/// Sleeps up to `total` in steps, ending early once the site closes.
void slow_down(const LocalSite& site, std::chrono::milliseconds total)
{
    // The site's closing flag is checked before each 10 ms step, so a handler gives way about one
    // step after closing begins instead of holding the server for the full time. Each sleep lasts
    // at least 10 ms, so an uninterrupted call takes `total` or somewhat longer.
    for (auto waited = 0ms; waited < total && !site.closing().load(); waited += 10ms)
        std::this_thread::sleep_for(10ms);
}

// Adds two helpers to the crawl fixture for tests that look only at the hits and the stored rows.
// Tests that also ask the engine how it ended build their own SpiderEngine, because the one in
// crawl_with() is gone when the call returns.
class PoliteCrawlTest : public CrawlTest {
protected:
    // Runs one crawl to its end on the fixture's database and log. join() blocks until the crawl
    // is over, so the rows and hit counts a test reads afterwards are final.
    void crawl_with(const CrawlOptions& options, const std::string& seed)
    {
        SpiderEngine engine(db, seed, options, log.callback());
        engine.start();
        engine.join();
    }

    // Loads the whole table again on each call and keeps it in _rows, so that the returned
    // reference outlives the call. The next call replaces the map, so a reference must not be used
    // after it.
    const LinkRow& row(const std::string& url)
    {
        _rows = rows();
        const auto found = _rows.find(url);
        // Throwing ends the test with the URL in the message, where a reference to a default row
        // would only make later expectations fail obscurely.
        if (found == _rows.end())
            throw std::runtime_error("no row for " + url);
        return found->second;
    }

private:
    std::map<std::string, LinkRow> _rows;
};

// The group for * forbids the whole site and the Sitelark group only /private. Hits on /a and /a2
// therefore show that the named group replaced the general one instead of being added to it.
TEST_F(PoliteCrawlTest, RobotsDisallowedPagesAreRecordedButNeverRequested)
{
    // The robots.txt handler runs on a server thread, so it writes the agent under this mutex. The
    // test reads the string only after the crawl has been joined.
    std::mutex agent_mutex;
    std::string robots_agent;
    site.page("/", page_with_links({"/a", "/private/b", "/private/c?x=1", "/a2"}))
        .page("/a", page_with_links({"/private/d"}))
        .page("/a2", "<p>leaf</p>")
        .page("/private/b", "<p>secret</p>")
        .page("/private/c", "<p>secret</p>")
        .page("/private/d", "<p>secret</p>");
    site.server().Get("/robots.txt", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(agent_mutex);
            robots_agent = req.get_header_value("User-Agent");
        }
        res.set_content("User-agent: *\nDisallow: /\n\nUser-agent: Sitelark\nDisallow: /private\n",
                        "text/plain");
    });
    site.start();

    CrawlOptions options;
    options.workers = 4;
    options.obey_robots = true;
    options.user_agent = "Sitelark/9 (test)";
    crawl_with(options, site.url("/"));

    // Four workers share one robots.txt answer: it is requested once for the location, not once
    // per worker or per page.
    EXPECT_EQ(site.hits("/robots.txt"), 1u);
    EXPECT_EQ(robots_agent, "Sitelark/9 (test)");
    EXPECT_EQ(site.hits("/a"), 1u);
    EXPECT_EQ(site.hits("/a2"), 1u);
    // Hits are counted by path alone, so /private/c stands here without its query. The rows below
    // are keyed by the full URL and need "?x=1".
    for (const char* path : {"/private/b", "/private/c", "/private/d"})
        EXPECT_EQ(site.hits(path), 0u) << path;
    for (const char* path : {"/private/b", "/private/c?x=1", "/private/d"}) {
        const LinkRow& r = row(site.url(path));
        // A disallowed URL is marked visited, so it does not stay pending, but its status is null
        // because no answer was received. The error text tells it apart from a failed request.
        EXPECT_EQ(r["was_visited"].as_int(), 1) << path;
        EXPECT_TRUE(r["status_code"].is_null()) << path;
        EXPECT_EQ(r["error_text"].as_text(), "Disallowed by robots.txt") << path;
    }
    EXPECT_EQ(row(site.url("/a"))["status_code"].as_int(), 200);
}

TEST(PoliteCrawl, RobotsAnswersDecideWhatIsFetched)
{
    // One robots.txt situation: `serve` adds the routes before the site starts, and the two flags
    // say whether the home page and its only link may be fetched. When the home page is refused,
    // /a is never discovered, so both flags are false.
    struct Case {
        const char* name;
        std::function<void(httplib::Server&)> serve;
        bool seed_fetched;
        bool a_fetched;
    };
    const std::string disallow_a = "User-agent: *\nDisallow: /a\n";
    const std::vector<Case> cases = {
        {"404: everything allowed", [](httplib::Server&) {},  // no route: the server answers 404
         true, true},
        {"500: nothing allowed",
         [](httplib::Server& s) {
             s.Get("/robots.txt",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
         },
         false, false},
        {"a redirect is followed",
         [&](httplib::Server& s) {
             // The rules come from /moved.txt but still apply to the location that was asked for
             // robots.txt: the home page is fetched and /a is not.
             s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
                 res.set_redirect("/moved.txt", 301);
             });
             s.Get("/moved.txt", [&](const httplib::Request&, httplib::Response& res) {
                 res.set_content(disallow_a, "text/plain");
             });
         },
         true, false},
        {"more than five redirects: as if there were none",
         [](httplib::Server& s) {
             s.Get("/robots.txt", [](const httplib::Request&, httplib::Response& res) {
                 res.set_redirect("/r1", 302);
             });
             // Each /rN redirects to /rN+1 without end. Starting at /robots.txt, five redirects
             // lead through /r1 to /r5, and the answer of /r5 is not followed. That is why the
             // shared check below expects no hit on /r6.
             s.Get(R"(/r(\d+))", [](const httplib::Request& req, httplib::Response& res) {
                 res.set_redirect("/r" + std::to_string(std::stoi(req.matches[1]) + 1), 302);
             });
         },
         true, true},
        {"an oversized file: its first 500 KiB are read",
         [&](httplib::Server& s) {
             s.Get("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
                 std::string file = disallow_a;
                 // Each comment line has 22 bytes, so 40000 of them make 880000 bytes and push the
                 // last "Disallow: /" far beyond the limit. Were that rule read, the home page
                 // would be refused as well.
                 for (int i = 0; i < 40000; ++i)
                     file += "# a long comment line\n";
                 file += "Disallow: /\n";
                 res.set_content(file, "text/plain");
             });
         },
         true, false},
        {"a 48 MB file: its first 500 KiB are read, without the line they cut",
         [&](httplib::Server& s) {
             s.Get("/robots.txt", [&](const httplib::Request&, httplib::Response& res) {
                 // The limit falls right after the "/" of "Disallow: /private".
                 const std::string cut = "Disallow: /";
                 // The filler is sized so that everything up to and including `cut` is exactly
                 // MAX_ROBOTS_BYTES long. The 2 stands for the "#" and the newline around the x
                 // characters. A parser that kept the cut line would see "Disallow: /" and refuse
                 // the home page.
                 std::string file =
                     disallow_a + "#" +
                     std::string(MAX_ROBOTS_BYTES - disallow_a.size() - cut.size() - 2, 'x') +
                     "\n" + cut + "private\n";
                 const std::string line = "# a long comment line of a very large file\n";
                 // The loop stops at the first line that reaches 48 MiB, so the file can overshoot
                 // by up to one line. Reserving that much avoids copying the large string as it
                 // grows.
                 file.reserve((std::size_t{48} << 20) + line.size());
                 while (file.size() < (std::size_t{48} << 20))
                     file += line;
                 // Not text/*: the test server would gzip 48 MB for longer than the timeout.
                 res.set_content(file, "application/octet-stream");
             });
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, database and site, so hits and stored rows cannot
        // carry over from the case before.
        TempDir dir;
        LinkDB db(dir.file("sitelark.db"));
        LocalSite site;
        site.page("/", page_with_links({"/a"})).page("/a", "<p>a</p>");
        c.serve(site.server());
        site.start();
        CrawlOptions options;
        options.workers = 2;
        options.obey_robots = true;
        SpiderEngine engine(db, site.url("/"), options);
        engine.start();
        engine.join();
        EXPECT_EQ(site.hits("/"), c.seed_fetched ? 1u : 0u);
        EXPECT_EQ(site.hits("/a"), c.a_fetched ? 1u : 0u);
        // Holds for every case, the failing and redirected ones included: the first outcome
        // settles the location and robots.txt is not asked for again.
        EXPECT_EQ(site.hits("/robots.txt"), 1u);
        EXPECT_EQ(site.hits("/r6"), 0u);  // five redirects followed, no more
    }
}

TEST_F(PoliteCrawlTest, AnUnreachableRobotsFileFailsItsUrlsWithTheConnectionsReason)
{
    // A location that answers nothing, not even for robots.txt: its URLs are not fetched, and
    // they failed because the host cannot be reached, not because of a rule.
    const std::string unreachable = "http://127.0.0.1:1/page";  // a port nothing listens on
    site.page("/", page_with_links({unreachable}));
    site.start();
    CrawlOptions options;
    options.obey_robots = true;
    // Check mode makes the crawler try a link that leads to another location, which is what brings
    // that location's robots.txt into play.
    options.external = ExternalLinks::check;
    crawl_with(options, site.url("/"));
    const LinkRow& r = row(unreachable);
    EXPECT_EQ(r["was_visited"].as_int(), 1);
    EXPECT_EQ(r["visit_ok"].as_int(), 0);
    EXPECT_NE(r["error_text"].as_text(), "Disallowed by robots.txt");
    // Leaves out the first letter so that both "Connect" and "connect" match, whatever the wording
    // around it.
    EXPECT_NE(r["error_text"].as_text().find("onnect"), std::string::npos)
        << r["error_text"].as_text();
    EXPECT_EQ(row(site.url("/"))["status_code"].as_int(), 200);
}

// Eighty leaf pages and the home page make 81 requests. At 20 a second they need about four
// seconds, however many workers share the location. Ten separate limits would let them through far
// faster.
TEST_F(PoliteCrawlTest, RateHoldsAcrossTenWorkersOnOneLocation)
{
    constexpr double rate = 20;
    constexpr int pages = 80;
    RequestLog requests;
    std::vector<std::string> links;
    for (int i = 0; i < pages; ++i)
        links.push_back("/p/" + std::to_string(i));
    const std::string home = page_with_links(links);
    site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        // The home page is logged too, since it draws on the same rate. This is why the log is
        // expected to hold pages + 1 entries.
        requests.add();
        res.set_content(home, "text/html");
    });
    site.server().Get(R"(/p/\d+)", [&](const httplib::Request&, httplib::Response& res) {
        requests.add();
        res.set_content("<p>leaf</p>", "text/html");
    });
    site.start();

    CrawlOptions options;
    options.workers = 10;
    options.max_rate = rate;
    crawl_with(options, site.url("/"));

    std::vector<Clock::time_point> times = requests.times();
    // An assertion, not an expectation, because the iterator arithmetic below relies on there
    // being more entries than workers.
    ASSERT_EQ(times.size(), static_cast<std::size_t>(pages + 1));
    std::sort(times.begin(), times.end());
    // The overall rate leaves out the first requests of the workers, whose connections were
    // still being opened: a late first arrival would make the span look shorter than it was.
    const auto settled = times.begin() + options.workers;
    const double span = std::chrono::duration<double>(times.back() - *settled).count();
    // Counts intervals, not arrivals: of 81 times the first 10 are skipped, which leaves 71
    // arrivals and 70 intervals. At exactly 20 a second they span 3.5 seconds.
    const double measured = static_cast<double>(times.end() - settled - 1) / span;
    // Never faster than the rate allows; slower only as far as a loaded machine makes it.
    EXPECT_LE(measured, rate * 1.1) << "over " << span << " s";
    // The lower bound is half the rate, 10 a second, divided by the slowdown factor so that a slow
    // test environment does not fail it. The upper bound has no such factor, since slowness cannot
    // excuse going too fast.
    EXPECT_GE(measured, rate * 0.5 / test::slowdown()) << "over " << span << " s";
    // No two-second window holds more than its share either.
    for (auto first = times.begin(); first != times.end(); ++first) {
        // Needs the sorted order. An arrival exactly two seconds after `first` is left out of the
        // window. The limit is 2 * 20 * 1.1 = 44 arrivals, which catches a burst that the overall
        // average would hide.
        const auto end = std::lower_bound(first, times.end(), *first + 2s);
        EXPECT_LE(end - first, static_cast<long>(2 * rate * 1.1));
    }
}

TEST_F(PoliteCrawlTest, CrawlDelaySpacesRequestsWhenNoRateIsSet)
{
    constexpr auto delay = 300ms;
    constexpr int pages = 5;
    RequestLog requests;
    std::vector<std::string> links;
    for (int i = 0; i < pages; ++i)
        links.push_back("/p/" + std::to_string(i));
    // The home page is served without logging, so only the five leaf pages are timed. The delay of
    // 0.3 in robots.txt is in seconds and matches the 300 ms of `delay`.
    site.page("/", page_with_links(links))
        .page("/robots.txt", "User-agent: *\nCrawl-delay: 0.3\n", "text/plain");
    site.server().Get(R"(/p/\d+)", [&](const httplib::Request&, httplib::Response& res) {
        requests.add();
        res.set_content("<p>leaf</p>", "text/html");
    });
    site.start();
    CrawlOptions options;
    // Several workers, so that the delay is seen to hold for the location as a whole and not for
    // each worker separately.
    options.workers = 4;
    options.obey_robots = true;
    crawl_with(options, site.url("/"));

    std::vector<Clock::time_point> times = requests.times();
    ASSERT_EQ(times.size(), static_cast<std::size_t>(pages));
    std::sort(times.begin(), times.end());
    // Each request waited for its slot, so the last came at least four delays after the first
    // (less the first one's own latency).
    EXPECT_GE(times.back() - times.front(), (pages - 1) * delay - 100ms);
}

TEST(PoliteCrawl, RetryAfterIsHonouredUpToTheCap)
{
    // `refusals` is how often the server turns the request down, `retries` how often the crawler
    // may ask again. The page is reached only if retries is at least refusals: with 5 refusals and
    // 2 retries there are 3 hits and the last 429 stays in the row.
    struct Case {
        const char* name;
        int status;
        const char* retry_after;  // "" for none
        int retries;
        std::chrono::seconds cap;
        int refusals;  // answers before the page is served
        std::size_t hits;
        long final_status;
        std::chrono::milliseconds min_gap;
    };
    // The 900 ms gaps are one second less a tolerance for timing. In the second case the server
    // asks for 30 seconds and the cap makes it 1. In the last it names no delay, and the crawler's
    // own pause must still be that long.
    const std::vector<Case> cases = {
        {"503 with a delay", 503, "1", 1, 60s, 1, 2, 200, 900ms},
        {"429 asking for more than the cap", 429, "30", 2, 1s, 1, 2, 200, 900ms},
        {"no retries by default", 503, "1", 0, 60s, 1, 1, 503, 0ms},
        {"retries run out", 429, "", 2, 60s, 5, 3, 429, 900ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        LinkDB db(dir.file("sitelark.db"));
        LocalSite site;
        RequestLog requests;
        std::atomic<int> served{0};
        site.page("/", page_with_links({"/busy"}));
        site.server().Get("/busy", [&](const httplib::Request&, httplib::Response& res) {
            requests.add();
            // fetch_add returns the count before this request, so exactly `refusals` requests are
            // turned down. With 1, the first sees 0 and is refused, and the second sees 1 and gets
            // the page.
            if (served.fetch_add(1) < c.refusals) {
                res.status = c.status;
                if (*c.retry_after)
                    res.set_header("Retry-After", c.retry_after);
                return;
            }
            res.set_content("<p>ok</p>", "text/html");
        });
        site.start();
        CrawlOptions options;
        options.workers = 2;
        options.retries = c.retries;
        options.max_retry_after = c.cap;
        SpiderEngine engine(db, site.url("/"), options);
        engine.start();
        engine.join();

        const auto times = requests.times();
        ASSERT_EQ(times.size(), c.hits);
        // With a single hit there is no gap to measure and the loop does not run. The upper bound
        // of 20 seconds proves that the 30 seconds asked for were not waited out.
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], c.min_gap);
            EXPECT_LT(times[i] - times[i - 1], 20s);
        }
        for (const LinkRow& r : db.fetch_all()) {
            if (r["url"].as_text() == site.url("/busy")) {
                EXPECT_EQ(r["status_code"].as_int(), c.final_status);
            }
        }
    }
}

TEST(PoliteCrawl, ReadsRetryAfterAsSecondsOrADate)
{
    // The result is optional. A date in the past gives zero seconds, meaning retry at once, while
    // unreadable text gives no value. A number too large for an integer still counts as a delay,
    // but signs and fractions are refused.
    EXPECT_EQ(parse_retry_after("120"), std::chrono::seconds(120));
    EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::chrono::seconds(0));
    const auto future = parse_retry_after("Fri, 31 Dec 2100 23:59:59 GMT");
    ASSERT_TRUE(future);
    EXPECT_GT(*future, std::chrono::hours(24 * 365));
    EXPECT_TRUE(parse_retry_after("99999999999999999999"));
    for (const char* bad : {"", "soon", "-5", "1.5"})
        EXPECT_FALSE(parse_retry_after(bad)) << bad;
}

// The home page is fetched although it does not match the include pattern, so the seed is exempt.
// The two kinds of pattern also leave different traces: a link that misses the include is recorded
// but not queued, an excluded one gets no row.
TEST_F(PoliteCrawlTest, IncludeAndExcludePatternsScopeTheCrawl)
{
    site.page("/", page_with_links({"/docs/a", "/docs/b?print=1", "/blog/x"}))
        .page("/docs/a", page_with_links({"/docs/c", "/blog/y"}))
        .page("/docs/b", "<p>b</p>")
        .page("/docs/c", "<p>c</p>")
        .page("/blog/x", page_with_links({"/docs/d"}))
        .page("/blog/y", "<p>y</p>");
    site.start();
    CrawlOptions options;
    options.workers = 3;
    options.include = {"/docs/"};
    // Matches only in the query of /docs/b?print=1, so the pattern has to be tried against the URL
    // with its query. That link also matches the include, which shows that exclude wins.
    options.exclude = {"[?&]print=1"};
    crawl_with(options, site.url("/"));

    EXPECT_EQ(site.hits("/"), 1u);
    EXPECT_EQ(site.hits("/docs/a"), 1u);
    EXPECT_EQ(site.hits("/docs/c"), 1u);
    EXPECT_EQ(site.hits("/docs/b"), 0u);
    EXPECT_EQ(site.hits("/blog/x"), 0u);
    EXPECT_EQ(site.hits("/blog/y"), 0u);
    const auto all = rows();
    EXPECT_EQ(all.count(site.url("/docs/b?print=1")), 0u);  // excluded: not catalogued
    for (const char* path : {"/blog/x", "/blog/y"}) {
        ASSERT_EQ(all.count(site.url(path)), 1u) << path;
        EXPECT_EQ(all.at(site.url(path))["was_queued"].as_int(), 0) << path;
    }
    // The home page, /docs/a, /docs/c, /blog/x and /blog/y. /docs/d is linked only from /blog/x,
    // which is never fetched, so it is never discovered.
    EXPECT_EQ(all.size(), 5u);
}

TEST_F(PoliteCrawlTest, ABadPatternIsRefusedBeforeTheCrawlStarts)
{
    site.page("/", "<p>home</p>");
    site.start();
    // The valid "fine" comes first, so the message has to pick out the pattern at fault, and it
    // must say which of the two lists held it. start() throws on the calling thread, so there is
    // nothing to join.
    for (const bool as_include : {true, false}) {
        CrawlOptions options;
        (as_include ? options.include : options.exclude) = {"fine", "(unclosed"};
        SpiderEngine engine(db, site.url("/"), options, log.callback());
        try {
            engine.start();
            FAIL() << "the pattern was accepted";
        } catch (const CrawlError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("\"(unclosed\""), std::string::npos) << message;
            EXPECT_NE(message.find(as_include ? "include" : "exclude"), std::string::npos);
        }
    }
    EXPECT_EQ(site.total_hits(), 0u);
    EXPECT_TRUE(db.fetch_all().empty());
}

TEST_F(PoliteCrawlTest, AUserAgentThatWouldAddHeadersIsRefused)
{
    site.page("/", "<p>home</p>");
    site.start();
    // Covers CR LF, a bare LF, a bare CR and a NUL. The last string is built with its length of 8,
    // because a plain literal would end at the NUL and leave just "x".
    for (const std::string& agent : {std::string("x\r\nX-Evil: 1"), std::string("x\nX-Evil: 1"),
                                     std::string("x\rX"), std::string("x\0X-Evil", 8)}) {
        CrawlOptions options;
        options.user_agent = agent;
        // With robots.txt obeyed, its request would be the first to carry the agent. The zero hits
        // at the end show that not even that one was sent.
        options.obey_robots = true;
        SpiderEngine engine(db, site.url("/"), options, log.callback());
        try {
            engine.start();
            FAIL() << "the User-Agent was accepted: " << testing::PrintToString(agent);
        } catch (const CrawlError& e) {
            // One side is made a std::string so that the texts are compared and not two pointers.
            EXPECT_EQ(e.what(), std::string(USER_AGENT_REFUSED));
        }
        // Nor can a client of its own send it.
        HttpSettings settings;
        settings.user_agent = agent;
        EXPECT_THROW(HttpClient{settings}, HttpError);
    }
    EXPECT_EQ(site.total_hits(), 0u);
    EXPECT_TRUE(db.fetch_all().empty());
}

TEST_F(PoliteCrawlTest, CheckModeFetchesEachExternalUrlOnceAndReadsNone)
{
    // A second server on a port of its own is another location, so its pages count as external to
    // the crawl of `site`.
    LocalSite other;
    other.page("/x", page_with_links({"/z"}))
        .page("/y", "<p>y</p>", "text/plain")
        .page("/z", "<p>z</p>");
    other.start();
    // /x and /y are linked from both pages but may be fetched only once. /gone has no route and
    // answers 404, which shows that the status of a broken external link is stored.
    site.page("/", page_with_links({other.url("/x"), other.url("/y"), "/two"}))
        .page("/two", page_with_links({other.url("/x"), other.url("/y"), other.url("/gone")}));
    site.start();
    CrawlOptions options;
    options.workers = 4;
    options.external = ExternalLinks::check;
    crawl_with(options, site.url("/"));

    EXPECT_EQ(site.hits("/two"), 1u);
    EXPECT_EQ(other.hits("/x"), 1u);
    EXPECT_EQ(other.hits("/y"), 1u);
    EXPECT_EQ(other.hits("/gone"), 1u);
    // /x is HTML and links to /z, yet /z gets neither a hit nor a row: an external page is checked
    // for its status and its links are not taken up.
    EXPECT_EQ(other.hits("/z"), 0u);
    const auto all = rows();
    EXPECT_EQ(all.count(other.url("/z")), 0u);
    EXPECT_EQ(all.at(other.url("/x"))["status_code"].as_int(), 200);
    EXPECT_EQ(all.at(other.url("/x"))["is_internal"].as_int(), 0);
    EXPECT_EQ(all.at(other.url("/gone"))["status_code"].as_int(), 404);
}

TEST_F(PoliteCrawlTest, UrlBudgetEndsTheCrawlAsStopDoes)
{
    std::vector<std::string> links;
    for (int i = 0; i < 20; ++i)
        links.push_back("/p/" + std::to_string(i));
    site.page("/", page_with_links(links));
    site.server().Get(R"(/p/\d+)", [&](const httplib::Request&, httplib::Response& res) {
        // Leaf pages take up to five seconds, so none is finished when the budget is reached.
        // Closing the site cuts the wait short.
        slow_down(site, 5000ms);
        res.set_content("<p>leaf</p>", "text/html");
    });
    site.start();
    CrawlOptions options;
    options.workers = 2;
    options.max_urls = 5;
    SpiderEngine engine(db, site.url("/"), options, log.callback());
    engine.start();
    engine.join();

    EXPECT_TRUE(engine.stop_requested());
    EXPECT_EQ(engine.cut_short(), SpiderEngine::CutShort::url_budget);
    EXPECT_TRUE(log.contains("[stop] URL budget of 5 reached"));
    const auto all = rows();
    // The budget limits the catalogue itself: the home page and four of its twenty links get rows.
    // Those four stay queued and unvisited, so a later run can pick them up.
    EXPECT_EQ(all.size(), 5u);
    for (const auto& [url, r] : all)
        if (url != site.url("/")) {
            EXPECT_EQ(r["was_queued"].as_int(), 1) << url;
            EXPECT_EQ(r["was_visited"].as_int(), 0) << url;
        }
}

TEST_F(PoliteCrawlTest, TimeLimitEndsTheCrawlAsStopDoes)
{
    std::vector<std::string> links;
    for (int i = 0; i < 20; ++i)
        links.push_back("/p/" + std::to_string(i));
    site.page("/", page_with_links(links));
    site.server().Get(R"(/p/\d+)", [&](const httplib::Request&, httplib::Response& res) {
        slow_down(site, 400ms);
        res.set_content("<p>leaf</p>", "text/html");
    });
    site.start();
    CrawlOptions options;
    // One worker at 400 ms a page needs about 8 seconds for twenty pages, so the limit of one
    // second falls after the first few.
    options.workers = 1;
    options.time_limit = 1s;
    SpiderEngine engine(db, site.url("/"), options, log.callback());
    // The crawl runs on another thread so that the wait for it can be bounded. get() then rethrows
    // anything start() or join() threw, which would otherwise go unnoticed.
    auto crawl = std::async(std::launch::async, [&] {
        engine.start();
        engine.join();
    });
    ASSERT_EQ(crawl.wait_for(30s), std::future_status::ready);
    crawl.get();

    EXPECT_TRUE(engine.stop_requested());
    EXPECT_EQ(engine.cut_short(), SpiderEngine::CutShort::time_limit);
    EXPECT_TRUE(log.contains("[stop] time limit of 1 s reached"));
    // The whole crawl takes eight seconds; ended after one, it leaves rows queued to resume
    // (how many depends on how fast the machine fetched the first pages).
    const auto all = rows();
    const auto waiting = std::count_if(all.begin(), all.end(), [](const auto& entry) {
        return entry.second["was_queued"].as_int() == 1 &&
               entry.second["was_visited"].as_int() == 0;
    });
    EXPECT_GE(waiting, 1);
}

}  // namespace
}  // namespace sitelark::test
