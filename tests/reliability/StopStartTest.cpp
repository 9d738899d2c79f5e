// A hundred crawls, each stopped from another thread a random moment after its start, as a user
// pressing Stop and Start in quick succession would. Every join must return promptly, the stop
// flag must stay set, and the catalogue must hold only rows in a state of the row life cycle.
// Run under ThreadSanitizer with the crawler tests.

#include "Descriptors.h"
#include "LinkDB.h"
#include "LocalSite.h"
#include "SpiderEngine.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <chrono>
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
        SpiderEngine engine(db, site.url("/r" + std::to_string(round) + "/p/0"), false, 4, 25,
                            [&](const std::string& line) {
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
// under a descriptor limit that holds about two crawls' connections. The window keeps the last
// engine until the next Start, as here. A stopped crawl must give back its connections before
// the next one needs them: no healthy page may be recorded as failed, and no request may find
// the descriptors gone.
TEST(StopStart, CyclesOnASlowSiteUnderALowDescriptorLimitRecordNoFailure)
{
    using namespace std::chrono_literals;
    constexpr int CYCLES = 10;
    constexpr int WORKERS = 30;
    test::LocalSite site;
    std::atomic<int> round_now{-1};
    std::atomic<int> in_flight{0};
    // Every page answers after 2.5 s (within the 3 s limit), or as soon as its round is over.
    site.server().Get(
        R"(/r(\d+)/p/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
            const int round = std::stoi(req.matches[1]);
            const int n = std::stoi(req.matches[2]);
            ++in_flight;
            const auto until = std::chrono::steady_clock::now() + 2500ms;
            while (std::chrono::steady_clock::now() < until && round_now.load() == round &&
                   !site.closing())
                std::this_thread::sleep_for(10ms);
            --in_flight;
            std::string html;
            for (int k = 1; k <= 40; ++k)
                html += "<a href=\"/r" + std::to_string(round) + "/p/" +
                        std::to_string(n * 40 + k) + "\">p</a>";
            res.set_content(html, "text/html");
        });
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

    std::unique_ptr<SpiderEngine> last;
    for (int round = 0; round < CYCLES; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        round_now = round;
        const std::string seed = site.url("/r" + std::to_string(round) + "/p/0");
        auto engine = std::make_unique<SpiderEngine>(db, seed, false, WORKERS, 25, on_log);
        engine->start();
        std::thread crawl([&engine] { engine->join(); });
        // Wait until the seed's links are being fetched by every worker, then press Stop.
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (in_flight.load() < WORKERS && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        EXPECT_GE(in_flight.load(), WORKERS);
        engine->stop();
        crawl.join();
        last = std::move(engine);  // kept, as the window keeps its last engine
    }
    last.reset();
    round_now = -1;

    EXPECT_TRUE(errors.empty()) << errors.size() << " errors, the first: "
                                << (errors.empty() ? "" : errors.front());
    for (const LinkRow& row : db.fetch_all()) {
        if (row[Column::was_visited].as_int() == 1) {
            EXPECT_EQ(row[Column::visit_ok].as_int(), 1)
                << row[Column::url].as_text() << ": " << row[Column::error_text].as_text();
        }
    }
}

}  // namespace
}  // namespace sitelark
