// The crawl history read at scale: 50,000 pages with 20 references each (1,000,000 references
// in one crawl), 0.2% of the pages broken, and the report's "broken targets with their pages".
#include "BulkInsert.h"
#include "catalogue/LinkDB.h"
#include "report/Load.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

using sitelark::LinkDB;

constexpr int PAGES = 50'000;
constexpr int REFERENCES_PER_PAGE = 20;
// 50,000 / 500 leaves 100 broken pages.
constexpr int BROKEN_EVERY = 500;

// Takes the index from 0, while the row's id is one higher: url_of(7) is the page with id 8.
std::string url_of(int i)
{
    return "https://docs.example/section" + std::to_string(i % 97) + "/page" + std::to_string(i) +
           ".html";
}

// Owns the one database the benchmark reads, filled by the constructor when instance() is first
// called.
class Graph {
public:
    static Graph& instance()
    {
        static Graph g;
        return g;
    }
    LinkDB& db() { return *_db; }

private:
    Graph()
    {
        _dir = std::filesystem::temp_directory_path() / "sitelark-graph-bench";
        // The folder's name is fixed and it stays after a run, so an old database must go before
        // the same ids are inserted again.
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
        const std::string path = (_dir / "sitelark.db").string();
        // Opened before the inserts because it makes the tables they fill.
        _db = std::make_unique<LinkDB>(path);
        sitelark::bench::bulk_insert(
            path,
            "INSERT INTO links (id, url, normalized_url, source_url, root_url, domain, scheme, "
            "path, query, fragment, link_type, is_internal, was_queued, was_visited, visit_ok, "
            "status_code, content_type, error_text, depth, visited_at) VALUES (?1, ?2, ?2, "
            "'https://docs.example/', 'https://docs.example/', 'docs.example', 'https', '/p', "
            "'', '', 'anchor', 1, 1, 1, 1, ?3, 'text/html', '', 3, CURRENT_TIMESTAMP)",
            PAGES, [](sqlite3_stmt* stmt, int i) {
                const std::string url = url_of(i);
                sqlite3_bind_int(stmt, 1, i + 1);
                // The string ends with this callback, before the statement runs, so SQLite must
                // take its own copy.
                sqlite3_bind_text(stmt, 2, url.c_str(), -1, SQLITE_TRANSIENT);
                // Hits i = 7, 507 and so on up to 49,507. The home page, i = 0, stays a 200.
                sqlite3_bind_int(stmt, 3, i % BROKEN_EVERY == 7 ? 404 : 200);
            });
        sitelark::bench::bulk_insert(
            path,
            "INSERT INTO crawls (id, kind, seed, settings, started_at) VALUES (1, 'crawl', "
            "'https://docs.example/', '{}', CURRENT_TIMESTAMP)",
            1, [](sqlite3_stmt*, int) {});
        // Each page links to the home page, and to 19 pages drawn at random.
        std::mt19937 random(15);
        // Starts at 2 so that a drawn page is never the home page, which k == 0 already links to.
        // The fixed seed above repeats the same graph on each run.
        std::uniform_int_distribution<int> page(2, PAGES);
        sitelark::bench::bulk_insert(
            path,
            "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, fragment) "
            "VALUES (1, ?1, ?2, 'anchor', '')",
            PAGES * REFERENCES_PER_PAGE, [&](sqlite3_stmt* stmt, int i) {
                // Twenty successive rows belong to one page: i = 40 gives page 3 linking to the
                // home page, i = 45 gives page 3 with a drawn target.
                const int k = i % REFERENCES_PER_PAGE;
                sqlite3_bind_int(stmt, 1, i / REFERENCES_PER_PAGE + 1);
                sqlite3_bind_int(stmt, 2, k == 0 ? 1 : page(random));
            });
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        // Gathers the statistics SQLite's query planner uses, so it has to follow the inserts.
        sqlite3_exec(raw, "ANALYZE", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }

    std::filesystem::path _dir;
    std::unique_ptr<LinkDB> _db;
};

void BM_BrokenTargets(benchmark::State& state)
{
    sitelark::LoadOptions options;
    options.anchors = false;
    std::size_t referrers = 0;
    std::size_t targets = 0;
    for (auto _ : state) {
        const auto broken = sitelark::load_report(Graph::instance().db(), options).broken;
        targets = broken.size();
        // Reset so that the counter tells the referrers of one load, not the sum over the
        // iterations.
        referrers = 0;
        for (const auto& b : broken)
            referrers += b.pages.size();
        benchmark::DoNotOptimize(referrers);
    }
    // By the data, 100 pages answer 404, and about 19 random references fall on each, some 1,900
    // together. Counters far from these point to a change in the data or the loading.
    state.counters["targets"] = static_cast<double>(targets);
    state.counters["referrers"] = static_cast<double>(referrers);
}
BENCHMARK(BM_BrokenTargets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
