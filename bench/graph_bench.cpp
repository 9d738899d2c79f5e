// The crawl history's queries at scale: 50,000 pages with 20 references each (1,000,000
// references in one crawl), 0.2% of the pages broken. "Pages linking to X" for a page with an
// ordinary number of referrers and for one linked from every page, and "broken targets with their
// pages".
#include "BulkInsert.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

using sitelark::LinkDB;
using sitelark::LinkGraph;

constexpr int PAGES = 50'000;
constexpr int REFERENCES_PER_PAGE = 20;
constexpr int BROKEN_EVERY = 500;

std::string url_of(int i)
{
    return "https://docs.example/section" + std::to_string(i % 97) + "/page" + std::to_string(i) +
           ".html";
}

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
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
        const std::string path = (_dir / "sitelark.db").string();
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
                sqlite3_bind_text(stmt, 2, url.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(stmt, 3, i % BROKEN_EVERY == 7 ? 404 : 200);
            });
        sitelark::bench::bulk_insert(
            path,
            "INSERT INTO crawls (id, kind, seed, settings, started_at) VALUES (1, 'crawl', "
            "'https://docs.example/', '{}', CURRENT_TIMESTAMP)",
            1, [](sqlite3_stmt*, int) {});
        // Each page links to the home page, and to 19 pages drawn at random.
        std::mt19937 random(15);
        std::uniform_int_distribution<int> page(2, PAGES);
        sitelark::bench::bulk_insert(
            path,
            "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, fragment) "
            "VALUES (1, ?1, ?2, 'anchor', '')",
            PAGES * REFERENCES_PER_PAGE, [&](sqlite3_stmt* stmt, int i) {
                const int k = i % REFERENCES_PER_PAGE;
                sqlite3_bind_int(stmt, 1, i / REFERENCES_PER_PAGE + 1);
                sqlite3_bind_int(stmt, 2, k == 0 ? 1 : page(random));
            });
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        sqlite3_exec(raw, "ANALYZE", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }

    std::filesystem::path _dir;
    std::unique_ptr<LinkDB> _db;
};

void BM_PagesLinkingTo(benchmark::State& state)
{
    const LinkGraph graph(Graph::instance().db());
    const std::string target = url_of(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        found = graph.pages_linking_to(target, 1).size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["referrers"] = static_cast<double>(found);
}
// An ordinary page (about 19 referrers), and the home page that every page links to.
BENCHMARK(BM_PagesLinkingTo)->Arg(12'345)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_BrokenTargets(benchmark::State& state)
{
    const LinkGraph graph(Graph::instance().db());
    std::size_t referrers = 0;
    std::size_t targets = 0;
    for (auto _ : state) {
        const auto broken = graph.broken_targets(1);
        targets = broken.size();
        referrers = 0;
        for (const auto& b : broken)
            referrers += b.referrers.size();
        benchmark::DoNotOptimize(referrers);
    }
    state.counters["targets"] = static_cast<double>(targets);
    state.counters["referrers"] = static_cast<double>(referrers);
}
BENCHMARK(BM_BrokenTargets)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
