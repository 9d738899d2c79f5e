/*
 * Ends crawls in ways other than running out of links: a stalled server, a stop during or before
 * the run, destruction while a request is open, and a body without end. Handlers on a local site
 * hold their requests open and watch site.closing(), so that closing the site does not have to
 * wait for them. The tests then read the outcome from the catalogue rows, the site's hit counts
 * and the log.
 */
#include "CrawlFixture.h"
#include "support/Eventually.h"
#include "support/Slowdown.h"

#include <gmock/gmock.h>

#include <chrono>
#include <future>
#include <thread>

namespace sitelark {
namespace {

using namespace std::chrono_literals;
using test::CrawlTest;
using test::eventually;
using test::page_with_links;
using Clock = std::chrono::steady_clock;

/// Serves `path` after `delay`, or earlier when the site closes.
void slow_page(test::LocalSite& site, const std::string& path, std::chrono::milliseconds delay)
{
    // The wait is cut into 10 ms sleeps, so a closing site is noticed within about one slice
    // instead of after the full delay.
    site.server().Get(path, [&site, delay](const httplib::Request&, httplib::Response& res) {
        const auto until = Clock::now() + delay;
        while (Clock::now() < until && !site.closing())
            std::this_thread::sleep_for(10ms);
        res.set_content("<p>late</p>", "text/html");
    });
}

TEST_F(CrawlTest, AStalledServerFailsTheTaskAfterThreeSeconds)
{
    slow_page(site, "/stall", 6s);
    site.start();
    const auto started = Clock::now();
    crawl(site.url("/stall"), false, 1);
    const auto took = Clock::now() - started;
    // The page would answer after 6 s, so ending between 2.8 s and 5 s (at a slowdown of 1) shows
    // that the stall limit ended the request, not the reply.
    EXPECT_GE(took, 2800ms);
    EXPECT_LT(took, std::chrono::duration<double>(5.0 * test::slowdown()));
    const LinkRow row = rows().at(site.url("/stall"));
    EXPECT_EQ(row["visit_ok"].as_int(), 0);
    EXPECT_EQ(row["error_text"].as_text(), "Timed out: no data received for 3 s");
}

TEST_F(CrawlTest, StopLeavesInFlightAndQueuedRowsUnvisitedAndJoinReturnsPromptly)
{
    std::vector<std::string> slow;
    // Two workers take two of the six slow pages, which leaves four queued when the stop arrives.
    for (int i = 0; i < 6; ++i) {
        slow.push_back("/slow" + std::to_string(i) + ".html");
        slow_page(site, slow.back(), 1500ms);
    }
    site.page("/", page_with_links(slow));
    site.start();

    auto engine = std::make_unique<SpiderEngine>(
        db, site.url("/"), CrawlOptions{.workers = 2, .max_depth = 25}, log.callback());
    engine->start();
    auto crawl_thread = std::async(std::launch::async, [&] {
        engine->join();
        return Clock::now();
    });
    ASSERT_TRUE(eventually([&] { return site.total_hits() >= 3; }));  // "/" and two slow
    const auto stopped = Clock::now();
    engine->stop();
    engine->stop();
    ASSERT_EQ(crawl_thread.wait_for(5s), std::future_status::ready);
    // Each reply takes 1500 ms, so a join that waited for the open requests would normally overrun
    // this second.
    EXPECT_LT(crawl_thread.get() - stopped, 1s);
    EXPECT_EQ(log.count("[stop] requested"), 2u);

    // Let the two requests in flight end normally: their responses are dropped.
    ASSERT_TRUE(eventually([&] { return engine->queue().unfinished() <= 4; }));
    engine.reset();
    // Still "/" and two slow pages: the four queued links were never requested.
    EXPECT_EQ(site.total_hits(), 3u);
    for (const std::string& path : slow) {
        const LinkRow row = rows().at(site.url(path));
        EXPECT_EQ(row["was_queued"].as_int(), 1) << path;
        EXPECT_EQ(row["was_visited"].as_int(), 0) << path;
        EXPECT_TRUE(row["status_code"].is_null()) << path;
    }
    EXPECT_EQ(log.count("[error] "), 0u);
}

TEST_F(CrawlTest, StopBeforeStartEndsTheCrawlAtOnce)
{
    site.page("/", "<p>x</p>");
    site.start();
    SpiderEngine engine(db, site.url("/"), {.workers = 3, .max_depth = 25}, log.callback());
    engine.stop();
    const auto started = Clock::now();
    // A stop made earlier still holds after start(): the seed gets its row, but no request goes
    // out.
    engine.start();
    engine.join();
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(site.total_hits(), 0u);
    EXPECT_EQ(rows().at(site.url("/"))["was_visited"].as_int(), 0);
}

TEST_F(CrawlTest, DestroyingARunningEngineAbortsItsRequestsAndJoinsItsWorkers)
{
    slow_page(site, "/stall", 6s);
    site.start();
    auto engine =
        std::make_unique<SpiderEngine>(db, site.url("/stall"), CrawlOptions{.workers = 2});
    engine->start();
    // Without this wait the engine could be destroyed before a request is open, and the abort
    // would go untested.
    ASSERT_TRUE(eventually([&] { return site.hits("/stall") == 1; }));
    const auto started = Clock::now();
    engine.reset();
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(rows().at(site.url("/stall"))["was_visited"].as_int(), 0);
}

TEST_F(CrawlTest, AnEndlessBodyFailsTheTaskAtTheSizeLimit)
{
    site.server().Get("/endless.html", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/html", [this](size_t, httplib::DataSink& sink) {
            static const std::string chunk(256 << 10, 'b');
            // At 256 KiB a chunk, 128 chunks reach the 32 MiB limit. Returning false ends the
            // body, either when the site closes or when the write fails.
            return !site.closing() && sink.write(chunk.data(), chunk.size());
        });
    });
    site.start();
    crawl(site.url("/endless.html"), false, 1);
    const LinkRow row = rows().at(site.url("/endless.html"));
    EXPECT_EQ(row["visit_ok"].as_int(), 0);
    EXPECT_EQ(row["error_text"].as_text(), "Response body exceeds the limit of 32 MiB");
}

}  // namespace
}  // namespace sitelark
