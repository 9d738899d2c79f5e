#include "catalogue/LinkDB.h"

#include "catalogue/Connection.h"

#include "support/QueryColumn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

// Many writers insert overlapping links while a reader reads the whole catalogue all the
// while: every normalized URL is created exactly once, no write or read fails, and every row
// is there at the end.
TEST(LinkDBConcurrency, OverlappingInsertsCreateEachLinkOnceBesideAReader)
{
    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    constexpr int WRITERS = 16;
    constexpr int LINKS = 400;

    std::mutex results_mutex;
    std::map<int, int> created;  // link number -> how many inserts answered true
    std::atomic<bool> writing{true};
    std::atomic<int> reads{0};
    std::string reader_error;

    std::thread reader([&] {
        try {
            while (writing.load()) {
                const auto rows = db.fetch_filtered("shop");
                const Counts c = db.counts();
                ASSERT_LE(rows.size(), static_cast<std::size_t>(LINKS));
                ASSERT_LE(c.total, LINKS);
                ++reads;
            }
        } catch (const std::exception& e) {
            reader_error = e.what();
        }
    });

    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < LINKS; ++i) {
                const int n = (i * 7 + w * 13) % LINKS;  // every writer meets every link
                const std::string url = "https://shop.example/p" + std::to_string(n);
                try {
                    // Another spelling of the URL, the same key: only one may win.
                    const bool inserted = db.insert_link(
                        w % 2 ? url : url + ";v=" + std::to_string(w), url, "seed", "seed",
                        "shop.example", "https", "/p", "", "", "anchor", true, 1);
                    if (inserted) {
                        db.mark_queued(url);
                        db.update_visit(url, true, 200, "text/html");
                    }
                    std::lock_guard guard(results_mutex);
                    created[n] += inserted ? 1 : 0;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : writers)
        t.join();
    writing = false;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(reader_error, "");
    EXPECT_GT(reads.load(), 0);
    ASSERT_EQ(created.size(), static_cast<std::size_t>(LINKS));
    for (const auto& [n, count] : created)
        EXPECT_EQ(count, 1) << "link " << n;
    const Counts c = db.counts();
    EXPECT_EQ(c.total, LINKS);
    EXPECT_EQ(c.visited, LINKS);
}

// Writes of many threads share commits: each insert that answers true is committed before it
// returns (another program's connection sees the row at once), and a write that fails in a
// shared transaction is undone alone, its error reaching only its own caller.
TEST(LinkDBConcurrency, SharedCommitsKeepEachWritersAnswerAndDurability)
{
    test::TempDir dir;
    const std::string path = dir.file("sitelark.db");
    LinkDB db(path);
    constexpr int WRITERS = 8;
    constexpr int LINKS = 200;
    std::atomic<int> unseen{0};
    std::atomic<int> wrong_errors{0};
    std::atomic<int> created{0};

    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            test::OtherConnection other(path);
            for (int i = 0; i < LINKS; ++i) {
                const std::string url = "https://shop.example/p" + std::to_string((i + w) % LINKS);
                if (w % 4 == 0 && i % 10 == 0) {
                    // A write that fails inside the shared transaction.
                    try {
                        db.write([](Connection& c) { c.exec("INSERT INTO no_table VALUES (1)"); });
                        ++wrong_errors;
                    } catch (const DatabaseError& e) {
                        if (std::string(e.what()).find("no_table") == std::string::npos)
                            ++wrong_errors;
                    }
                }
                if (!db.insert_link_queued({.url = url,
                                            .normalized_url = url,
                                            .source_url = "seed",
                                            .root_url = "seed",
                                            .domain = "shop.example",
                                            .scheme = "https",
                                            .path = "/p",
                                            .link_type = "anchor",
                                            .is_internal = true,
                                            .depth = 1}))
                    continue;
                ++created;
                try {
                    const auto found = other.query(
                        "SELECT was_queued FROM links WHERE normalized_url = ?1", {url});
                    if (found.empty() || found[0][0] != "1")
                        ++unseen;
                } catch (const std::runtime_error&) {
                    ++unseen;
                }
                db.update_visit(url, true, 200, "text/html");
            }
        });
    }
    for (auto& t : writers)
        t.join();

    EXPECT_EQ(created.load(), LINKS);
    EXPECT_EQ(unseen.load(), 0);
    EXPECT_EQ(wrong_errors.load(), 0);
    const Counts c = db.counts();
    EXPECT_EQ(c.total, LINKS);
    EXPECT_EQ(c.visited, LINKS);
}

}  // namespace
}  // namespace sitelark
