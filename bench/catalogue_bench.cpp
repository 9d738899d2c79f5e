// Catalogue throughput on a file of 100,000 rows, with and without a reader running beside
// the writers (the window refreshing its table during a crawl).
#include "BulkInsert.h"
#include "catalogue/Connection.h"
#include "catalogue/History.h"
#include "catalogue/LinkDB.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using sitelark::LinkDB;

// Also the split between stored and new URLs: url_of(0) to url_of(ROWS - 1) are in the file from
// the start, and indices from ROWS up are free for inserts.
constexpr int ROWS = 100'000;

// The page number alone makes each URL unique; the remainder by 97 only spreads the pages over 97
// sections. url_of(100) is .../section3/page100.html.
std::string url_of(int i)
{
    return "https://shop.example/section" + std::to_string(i % 97) + "/page" + std::to_string(i) +
           ".html";
}

// Builds the 100,000-row file once (in one transaction, through SQLite directly) and hands
// out a store on it.
class Catalogue {
public:
    // Built on the first call and shared by the benchmarks that use it, so rows one of them adds
    // are still there for the next. They call this before their timed loop, which keeps the
    // building out of the measurements.
    static Catalogue& instance()
    {
        static Catalogue c;
        return c;
    }
    LinkDB& db() { return *_db; }
    // Lives here and not in the benchmark because the library may call a benchmark function
    // several times; a local counter would start again at URLs already inserted. Not atomic: only
    // the benchmark's own thread may call it.
    int next_new() { return _next_new++; }

private:
    Catalogue()
    {
        _dir = std::filesystem::temp_directory_path() / "sitelark-catalogue-bench";
        // A run that was killed leaves its folder behind, and its rows would collide with the ones
        // inserted below.
        std::filesystem::remove_all(_dir);
        std::filesystem::create_directories(_dir);
        const std::string path = (_dir / "sitelark.db").string();
        // The store is opened before the bulk insert, which needs the links table to exist.
        _db = std::make_unique<LinkDB>(path);
        sitelark::bench::bulk_insert(
            path,
            "INSERT INTO links (url, normalized_url, source_url, root_url, domain, scheme, "
            "path, query, fragment, link_type, is_internal, was_queued, was_visited, visit_ok, "
            "status_code, content_type, error_text, depth, visited_at) VALUES (?1, ?1, "
            "'https://shop.example/', 'https://shop.example/', 'shop.example', 'https', '/p', "
            "'', '', 'anchor', 1, 1, 1, 1, 200, 'text/html; charset=utf-8', '', 3, "
            "CURRENT_TIMESTAMP)",
            ROWS, [](sqlite3_stmt* stmt, int i) {
                const std::string url = url_of(i);
                // SQLITE_TRANSIENT makes SQLite copy the text, as `url` is gone when the lambda
                // returns. The one parameter fills both url and normalized_url.
                sqlite3_bind_text(stmt, 1, url.c_str(), -1, SQLITE_TRANSIENT);
            });
    }
    ~Catalogue()
    {
        // Members are destroyed only after this body, so the store is closed by hand before its
        // files are removed.
        _db.reset();
        std::filesystem::remove_all(_dir);
    }

    std::filesystem::path _dir;
    std::unique_ptr<LinkDB> _db;
    int _next_new = ROWS;
};

// While it lives, another thread reads the whole catalogue and its counts over and over.
class BackgroundReader {
public:
    // With `on` false no thread starts, so one benchmark body serves both cases. The thread reads
    // through the same LinkDB object that the benchmark writes to.
    explicit BackgroundReader(bool on)
    {
        if (on)
            _thread = std::thread([this] {
                while (!_stop.load()) {
                    benchmark::DoNotOptimize(Catalogue::instance().db().fetch_filtered("page1"));
                    benchmark::DoNotOptimize(Catalogue::instance().db().counts());
                }
            });
    }
    ~BackgroundReader()
    {
        // The flag is looked at only between rounds, so the join waits for the round under way.
        // Without a reader the thread is not joinable and the join is skipped; destroying a thread
        // still joinable would end the program.
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }

private:
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Measures the insert of a URL the catalogue already holds. The reader is declared outside the
// loop, so it runs through all of the timing and is joined before the function returns.
void insert_stored(benchmark::State& state)
{
    LinkDB& db = Catalogue::instance().db();
    BackgroundReader reader(state.range(0) != 0);
    int i = 0;
    for (auto _ : state) {
        // The remainder keeps the index on stored rows: after 99,999 it goes back to 0.
        const std::string url = url_of(i++ % ROWS);
        benchmark::DoNotOptimize(db.insert_link(url, url, "s", "r", "shop.example", "https", "/p",
                                                "", "", "anchor", true, 1));
    }
    state.SetItemsProcessed(state.iterations());
}
// Runs once without the reader and once with it. Wall time is used because the thread's CPU time
// would leave out any time spent waiting.
BENCHMARK(insert_stored)->ArgName("reader")->Arg(0)->Arg(1)->UseRealTime();

// Each iteration takes a fresh index, so the catalogue grows with the iterations run, and
// benchmarks that follow work on the larger file.
void insert_new(benchmark::State& state)
{
    LinkDB& db = Catalogue::instance().db();
    BackgroundReader reader(state.range(0) != 0);
    for (auto _ : state) {
        const std::string url = url_of(Catalogue::instance().next_new());
        benchmark::DoNotOptimize(db.insert_link(url, url, "s", "r", "shop.example", "https", "/p",
                                                "", "", "anchor", true, 1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(insert_new)->ArgName("reader")->Arg(0)->Arg(1)->UseRealTime();

void update_visit(benchmark::State& state)
{
    LinkDB& db = Catalogue::instance().db();
    BackgroundReader reader(state.range(0) != 0);
    int i = 0;
    for (auto _ : state)
        db.update_visit(url_of(i++ % ROWS), true, 200, "text/html");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(update_visit)->ArgName("reader")->Arg(0)->Arg(1)->UseRealTime();

// The time covers the query, the walk that adds up the memory and the freeing of the result.
void fetch_filtered(benchmark::State& state, const char* filter)
{
    LinkDB& db = Catalogue::instance().db();
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto result = db.fetch_filtered(std::string_view(filter));
        rows = result.size();
        // Assigned, not added, so the counters describe the last result only: the vector's whole
        // buffer, spare capacity included, plus what each row holds on the heap.
        bytes = result.capacity() * sizeof(sitelark::LinkRow);
        for (const auto& row : result)
            bytes += row.heap_bytes();
        benchmark::DoNotOptimize(result);
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["MB_held"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK_CAPTURE(fetch_filtered, empty, "")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fetch_filtered, page1, "PAGE1")->Unit(benchmark::kMillisecond)->UseRealTime();

void counts(benchmark::State& state)
{
    LinkDB& db = Catalogue::instance().db();
    for (auto _ : state)
        benchmark::DoNotOptimize(db.counts());
}
BENCHMARK(counts)->Unit(benchmark::kMillisecond)->UseRealTime();

// A crawl's writes as the engine's writer makes them: transactions of `pages` crawled pages, each
// with its visit, two new links, `references` references to rows stored already (`fragments` in
// a hundred of them to a fragment) and 45 anchors: 90 and 10 like the pages of the synthetic
// site, 195 and 80 like those of the Python documentation. Items are pages, so the time an item
// is the writer's time a page.
void store_crawled_pages(benchmark::State& state)
{
    constexpr int LINKS = 2;
    constexpr int ANCHORS = 45;
    const auto batch = static_cast<std::size_t>(state.range(0));
    const auto references_a_page = static_cast<int>(state.range(1));
    const auto fragments = static_cast<int>(state.range(2));
    const auto dir = std::filesystem::temp_directory_path() / "sitelark-catalogue-pages";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the catalogue before its folder is removed at the end.
        LinkDB db((dir / "sitelark.db").string());
        sitelark::History history(db);
        const std::int64_t crawl = history.begin_crawl({"crawl", std::nullopt, url_of(0), "{}"});
        // The seed becomes row 1 of the new file. From here on row n holds url_of(n - 1), which
        // the ids and URLs below rely on.
        db.insert_link(url_of(0), url_of(0), "", url_of(0), "shop.example", "https", "/", "", "",
                       "seed", true, 0);
        const std::vector<std::string> kinds = {"anchor", "image", "stylesheet", "script"};
        std::vector<std::string> anchors;
        for (int a = 0; a < ANCHORS; ++a)
            anchors.push_back("section-" + std::to_string(a));
        const sitelark::LinkDB::Visit visit_template{"", true, 200, "text/html", "", 0};
        const sitelark::VisitDetails details{true, 200, "text/html", "", "", 0, 200, 3, 40000};
        std::int64_t next_page = 1;  // the row of the next page visited
        // Rows stored or about to be stored by the batch being built; also the index of the next
        // new URL, since url_of(rows) becomes row rows + 1.
        std::int64_t rows = 1;
        std::int64_t pages = 0;
        for (auto _ : state) {
            // Making up the pages is left out of the time.
            state.PauseTiming();
            struct Page {
                std::string url;
                std::vector<std::string> new_urls;
                sitelark::LinkDB::Visit visit;
                std::vector<sitelark::PageReference> references;
                sitelark::LinkDB::PageWrite write;
            };
            // Sized once and never grown: the writes keep pointers to the pages and their visits,
            // which a reallocation would leave dangling.
            std::vector<Page> batch_pages(batch);
            std::vector<sitelark::LinkDB::PageWrite*> writes;
            for (Page& page : batch_pages) {
                // Each page visits one row and adds two, so the visits never overtake the rows:
                // the first page visits row 1 and adds rows 2 and 3, the second visits row 2. That
                // row may come from an earlier page of the same batch, so the order of the writes
                // matters.
                const std::int64_t id = std::min(next_page++, rows);
                page.url = url_of(static_cast<int>(id - 1));
                page.visit = visit_template;
                page.visit.normalized_url = page.url;
                page.visit.link_id = id;
                page.write.visit = &page.visit;
                for (int l = 0; l < LINKS; ++l)
                    page.new_urls.push_back(url_of(static_cast<int>(rows++)));
                for (const std::string& u : page.new_urls)
                    page.write.links.push_back({u, u, page.url, url_of(0), "shop.example", "https",
                                                "/p", "", "", "anchor", true, 1, true});
                for (int r = 0; r < references_a_page; ++r) {
                    // Falls between 1 and the page's own id, so a reference never points to a row
                    // still to come. For id 10 and r 3: 70 + 39 = 109, remainder 9, target 10.
                    const std::int64_t target =
                        1 + (id * 7 + r * 13) % std::max<std::int64_t>(id, 1);
                    // The kinds take turns, and the first `fragments` of each hundred references
                    // carry a fragment: with 195 and 80, r from 0 to 79 and from 100 to 179, 160
                    // in all.
                    page.references.push_back(
                        {url_of(static_cast<int>(target - 1)),
                         kinds[static_cast<std::size_t>(r) % kinds.size()],
                         r % 100 < fragments ? "section-" + std::to_string(r) : "", target});
                }
                // Holds references to `crawl`, `details` and `anchors` and a pointer to the page,
                // all of which outlive the store_pages call below.
                page.write.also = [&, p = &page](sitelark::Connection& c) {
                    sitelark::History::write_page(c, crawl, p->url, &details, p->references,
                                                  anchors, p->visit.link_id);
                };
                writes.push_back(&page.write);
            }
            state.ResumeTiming();
            db.store_pages(writes);
            pages += static_cast<std::int64_t>(batch);
        }
        state.SetItemsProcessed(pages);
    }
    std::filesystem::remove_all(dir);
}
// The first two differ only in the size of the transaction, the last two only in what a page
// holds.
BENCHMARK(store_crawled_pages)
    ->ArgNames({"pages", "references", "fragments"})
    ->Args({64, 90, 10})
    ->Args({512, 90, 10})
    ->Args({512, 195, 80})
    ->UseRealTime();

// The cost that a connection opened for every operation would pay: open, one insert in its own
// transaction, commit, close, on a file in SQLite's default rollback-journal mode.
void baseline_connection_per_insert(benchmark::State& state)
{
    const auto dir = std::filesystem::temp_directory_path() / "sitelark-catalogue-baseline";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "baseline.db").string();
    {
        sitelark::LinkDB create(path);
    }
    {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        // WAL mode is recorded in the file, so leaving it here holds for the connections opened in
        // the loop. The switch needs the file to itself, hence the scope that closes the store
        // first.
        sqlite3_exec(raw, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    int i = 0;
    for (auto _ : state) {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(raw, "INSERT OR IGNORE INTO links (url, normalized_url) VALUES (?1, ?1)",
                           -1, &stmt, nullptr);
        // The file is made anew on each call and `i` starts at 0 with it, so OR IGNORE has no
        // duplicate to skip and each iteration writes a row.
        const std::string url = url_of(i++);
        sqlite3_bind_text(stmt, 1, url.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        // Must come before the close: sqlite3_close refuses a connection that still has a
        // statement, and would leave it open.
        sqlite3_finalize(stmt);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(baseline_connection_per_insert)->UseRealTime();

}  // namespace

// Runs the registered benchmarks, or those that --benchmark_filter picks; the shared catalogue is
// built only if one of them asks for it.
BENCHMARK_MAIN();
