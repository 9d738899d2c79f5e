// The catalogue under contention: a hundred writer threads spread over several stores on one
// file (as several processes would hold it) and a reader that reads all the while. No write may
// fail with "database is locked" and no row may be lost. A control run drives the same load
// through raw connections with deferred transactions, which do fail under it, so the test is
// known to be able to catch a store that stops taking its write lock up front.

#include "catalogue/LinkDB.h"
#include "support/QueryColumn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

constexpr int WRITERS = 100;
constexpr int LINKS_PER_WRITER = 20;
constexpr int STORES = 4;

std::string link_url(int writer, int i)
{
    return "https://busy.example/w" + std::to_string(writer) + "/p" + std::to_string(i);
}

struct LoadResult {
    int failures = 0;
    int reads = 0;
    std::string first_error;
};

/// Runs WRITERS threads, each calling `write(writer, i)` for its links, beside a reader thread
/// that calls `read()` until the writers are done. A throwing call counts as a failure.
LoadResult run_load(const std::function<void(int, int)>& write, const std::function<void()>& read)
{
    LoadResult result;
    std::mutex mutex;
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        if (result.failures++ == 0)
            result.first_error = what;
    };
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load()) {
            try {
                read();
                ++result.reads;
            } catch (const std::exception& e) {
                fail(std::string("read: ") + e.what());
            }
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < LINKS_PER_WRITER; ++i) {
                try {
                    write(w, i);
                } catch (const std::exception& e) {
                    fail(e.what());
                }
            }
        });
    for (std::thread& t : writers)
        t.join();
    writing = false;
    reader.join();
    return result;
}

TEST(CatalogueContention, HundredWritersOverSeveralStoresAndAReaderLoseNothing)
{
    test::TempDir dir;
    const std::string path = dir.file("sitelark.db");
    std::vector<std::unique_ptr<LinkDB>> stores;
    for (int s = 0; s < STORES; ++s)
        stores.push_back(std::make_unique<LinkDB>(path));
    LinkDB reader_store(path);

    const LoadResult result = run_load(
        [&](int w, int i) {
            LinkDB& db = *stores[static_cast<std::size_t>(w % STORES)];
            const std::string url = link_url(w, i);
            // Every writer also meets a link that another writer owns: refused, never an error.
            db.insert_link(link_url((w + 1) % WRITERS, i), link_url((w + 1) % WRITERS, i), "seed",
                           "seed", "busy.example", "https", "/p", "", "", "anchor", true, 1);
            db.insert_link(url, url, "seed", "seed", "busy.example", "https", "/p", "", "",
                           "anchor", true, 1);
            db.mark_queued(url);
            db.update_visit(url, true, 200, "text/html");
        },
        [&] {
            const Counts c = reader_store.counts();
            ASSERT_LE(c.visited, c.total + WRITERS * LINKS_PER_WRITER);
            reader_store.fetch_filtered("p1");
        });

    EXPECT_EQ(result.failures, 0) << result.first_error;
    EXPECT_GT(result.reads, 0);
    const auto rows = reader_store.fetch_all();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(WRITERS * LINKS_PER_WRITER));
    for (const LinkRow& row : rows) {
        EXPECT_EQ(row[Column::was_queued].as_int(), 1) << row[Column::url].as_text();
        EXPECT_EQ(row[Column::was_visited].as_int(), 1) << row[Column::url].as_text();
    }
}

/// One connection of its own per writer thread with the store's busy wait; `begin` opens each
/// write. The write reads before it inserts (is the link stored?), as a store's insert does.
void raw_write(test::OtherConnection& db, const char* begin, const std::string& url)
{
    try {
        db.exec(begin);
        db.query("SELECT COUNT(*) FROM links WHERE url = ?1", {url});
        db.query("INSERT OR IGNORE INTO links (url, normalized_url) VALUES (?1, ?1)", {url});
        db.exec("COMMIT");
    } catch (const std::runtime_error&) {
        try {
            if (db.in_transaction())
                db.exec("ROLLBACK");
        } catch (const std::runtime_error&) {
            // the first failure is the one reported
        }
        throw;
    }
}

/// The load over connections of their own opened with `begin`; returns the failures and the rows
/// left.
std::pair<LoadResult, std::int64_t> raw_load(const char* begin)
{
    test::TempDir dir;
    const std::string path = dir.file("sitelark.db");
    LinkDB store(path);  // creates the table, in WAL mode
    std::vector<std::unique_ptr<test::OtherConnection>> connections;
    for (int w = 0; w < WRITERS; ++w)
        connections.push_back(std::make_unique<test::OtherConnection>(path, 30'000));
    const LoadResult result = run_load(
        [&](int w, int i) {
            raw_write(*connections[static_cast<std::size_t>(w)], begin, link_url(w, i));
        },
        [&] { store.counts(); });
    connections.clear();
    return {result, store.counts().total};
}

TEST(CatalogueContention, ControlRunWithDeferredTransactionsFailsUnderTheSameLoad)
{
    // Taken up front, the write lock is waited for and nothing fails.
    const auto [immediate, immediate_rows] = raw_load("BEGIN IMMEDIATE");
    EXPECT_EQ(immediate.failures, 0) << immediate.first_error;
    EXPECT_EQ(immediate_rows, WRITERS * LINKS_PER_WRITER);

    // Deferred, a transaction that read first cannot wait for the lock when it comes to write:
    // SQLite answers "database is locked" at once, and rows are lost.
    const auto [deferred, deferred_rows] = raw_load("BEGIN");
    EXPECT_GT(deferred.failures, 0);
    EXPECT_NE(deferred.first_error.find("locked"), std::string::npos) << deferred.first_error;
    EXPECT_LT(deferred_rows, WRITERS * LINKS_PER_WRITER);
}

}  // namespace
}  // namespace sitelark
