// A hundred crawls, each stopped from another thread a random moment after its start, as a user
// pressing Stop and Start in quick succession would. Every join must return promptly, the stop
// flag must stay set, and the catalogue must hold only rows in a state of the row life cycle.
// Run under ThreadSanitizer with the crawler tests.

#include "LinkDB.h"
#include "LocalSite.h"
#include "SpiderEngine.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace sitelark
