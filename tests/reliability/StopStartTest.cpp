// A hundred crawls, each stopped from another thread a random moment after its start, as a user
// pressing Stop and Start in quick succession would. Every join must return promptly, the stop
// flag must stay set, and the catalogue must hold only rows in a state of the row life cycle.
// Run under ThreadSanitizer with the crawler tests.

#include "FaultServer.h"
#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"
#include "support/Descriptors.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace sitelark {
namespace {

constexpr int ROUNDS = 100;

TEST(StopStart, AHundredCrawlsStoppedAtRandomMomentsEndPromptlyAndCleanly)
{
    test::LocalSite site;
    // Each round crawls pages of its own, so that every crawl has work when it is stopped.
    site.server().Get(
        R"(/r(\d+)/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const std::string round = req.matches[1];
            const int n = std::stoi(req.matches[2]);
            std::string html;
            for (int k = 1; k <= 4; ++k)
                html += "<a href=\"/r" + round + "/p/" + std::to_string(n * 4 + k) + "\">p</a>";
            res.set_content(html, "text/html");
        });
    site.start();
    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> stop_after_us(0, 30'000);
    std::atomic<int> stop_lines{0};
    int stops = 0;

    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SpiderEngine engine(db, site.url("/r" + std::to_string(round) + "/p/0"),
                            {.workers = 4, .max_depth = 25}, [&](const std::string& line) {
                                if (line == "[stop] requested")
                                    ++stop_lines;
                            });
        std::atomic<bool> joined{false};
        std::chrono::steady_clock::time_point ended;
        std::thread crawl([&] {
            engine.start();
            engine.join();
            ended = std::chrono::steady_clock::now();
            joined = true;
        });
        std::this_thread::sleep_for(std::chrono::microseconds(stop_after_us(random)));
        const auto stopped = std::chrono::steady_clock::now();
        engine.stop();
        ++stops;
        if (round % 2)  // pressed twice
        {
            engine.stop();
            ++stops;
        }
        crawl.join();
        ASSERT_TRUE(joined.load());
        // Idle workers leave at once; a worker in a request finishes it (the site answers at
        // once); join waits at most 0.2 s for each of the four.
        EXPECT_LT(ended - stopped, std::chrono::seconds(3));
        EXPECT_TRUE(engine.stop_requested());
    }
    EXPECT_EQ(stop_lines.load(), stops);
    // The crawls were stopped mid-way: pages were visited, and queued pages were abandoned.
    const Counts c = db.counts();
    EXPECT_GT(c.visited, 0);
    EXPECT_LT(c.visited, c.total);

    for (const LinkRow& row : db.fetch_all()) {
        const std::string_view url = row[Column::url].as_text();
        EXPECT_EQ(row[Column::was_queued].as_int(), 1) << url;
        if (row[Column::was_visited].as_int() == 1) {
            EXPECT_EQ(row[Column::visit_ok].as_int(), 1) << url;
            EXPECT_EQ(row[Column::status_code].as_int(), 200) << url;
        } else {
            EXPECT_TRUE(row[Column::visited_at].is_null()) << url;
        }
    }
}

// Stop and Start pressed again and again on a slow site, each crawl with many requests in flight,
// under a descriptor limit that holds a few crawls' connections. A stopped crawl must give back
// its connections before the next ones need them: no healthy page may be recorded as failed,
// and no request may find the descriptors gone.
TEST(StopStart, CyclesOnASlowSiteUnderALowDescriptorLimitRecordNoFailure)
{
    using namespace std::chrono_literals;
    constexpr int CYCLES = 10;
    constexpr int WORKERS = 30;
    constexpr int LINKS = 40;
    // Each request has a connection and a server thread of its own. Every page trickles its
    // body over 6 s (one byte each half second, so no step of the request times out), and ends
    // once its client has gone.
    test::FaultServer site;
    std::array<std::atomic<int>, CYCLES> in_flight{};  // requests of each round being served
    for (int round = 0; round < CYCLES; ++round) {
        const std::string base = "/r" + std::to_string(round) + "/p/";
        std::string seed_page;
        for (int k = 1; k <= LINKS; ++k)
            seed_page += "<a href=\"" + base + std::to_string(k) + "\">p</a>";
        site.page(base + "0", seed_page);
        for (int k = 1; k <= LINKS; ++k)
            site.route(base + std::to_string(k), [&count = in_flight[round]](test::Exchange& ex) {
                const std::string body = "<p>slow</p>\n";
                ++count;
                if (ex.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n")) {
                    for (char c : body) {
                        if (!ex.pause(500) || ex.peer_gone() || !ex.send(std::string(1, c)))
                            break;
                    }
                }
                --count;
            });
    }
    site.start();
    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    std::mutex log_mutex;
    std::vector<std::string> errors;
    const auto on_log = [&](const std::string& line) {
        if (line.starts_with("[error] ")) {
            std::lock_guard lock(log_mutex);
            errors.push_back(line);
        }
    };
    // Each crawl in flight holds a few descriptors per worker; the server's side holds one more
    // per request.
    test::DescriptorLimit limit(test::open_descriptors() + 8 * WORKERS);

    for (int round = 0; round < CYCLES; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string seed = site.url("/r" + std::to_string(round) + "/p/0");
        SpiderEngine engine(db, seed, {.workers = WORKERS, .max_depth = 25}, on_log);
        std::atomic<bool> joined{false};
        std::thread crawl([&] {
            engine.start();
            engine.join();
            joined = true;
        });
        // Wait until the seed's links are being fetched by every worker, then press Stop.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (in_flight[round].load() < WORKERS && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(in_flight[round].load(), WORKERS);
        const auto stopped = std::chrono::steady_clock::now();
        engine.stop();
        crawl.join();
        // The requests in flight were cut short rather than run to their end, 6 s away; their
        // workers and connections are gone when join returns.
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, 3s);
    }

    EXPECT_TRUE(errors.empty()) << errors.size()
                                << " errors, the first: " << (errors.empty() ? "" : errors.front());
    for (const LinkRow& row : db.fetch_all()) {
        if (row[Column::was_visited].as_int() == 1) {
            EXPECT_EQ(row[Column::visit_ok].as_int(), 1)
                << row[Column::url].as_text() << ": " << row[Column::error_text].as_text();
        }
    }
}

}  // namespace
}  // namespace sitelark
