// The reports of a large catalogue: 100,000 URLs, 5,000 of them broken, 50,000 references.
// Goal: loading the report and writing any one format takes under 2 s together.
#include "BulkInsert.h"

#include "catalogue/Connection.h"
#include "catalogue/LinkDB.h"
#include "report/Load.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Also the number of visits, one for each URL.
constexpr int URLS = 100000;
constexpr int BROKEN_EVERY = 20;  // 5,000 broken
constexpr int REFERENCES = 50000;

// The crawl the catalogue records (LinkDB makes the history's tables).
constexpr const char* CRAWL_SQL = R"sql(
INSERT INTO crawls (id, kind, seed, settings, started_at, ended_at, outcome, pages_fetched)
VALUES (1, 'crawl', 'http://127.0.0.1:8/p0', '{"workers": 10}', '2026-01-01 00:00:00',
        '2026-01-01 00:10:00', 'finished', 100000);
)sql";

// True for the last index in each block of 20: 19, 39, up to 99,999. With ids one higher than the
// index, the broken links have the ids 20, 40, up to 100,000, which the references below rely on.
bool broken(int i)
{
    return i % BROKEN_EVERY == BROKEN_EVERY - 1;
}

/// The catalogue, made once for all benchmarks in a folder removed at exit.
class Catalogue {
public:
    Catalogue()
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the folder's final
        // name over the X characters.
        char folder[] = "/tmp/sitelark-report-bench-XXXXXX";
        _dir = ::mkdtemp(folder);
        const std::string path = _dir + "/s.db";
        {
            // Opened and closed at once, only to make the tables for the inserts that follow.
            sitelark::LinkDB create(path);
        }
        {
            // The scope closes this connection before the bulk inserts start. The crawl comes
            // first because the visits, references and anchors name it by id 1.
            sitelark::Connection c(path);
            c.exec(CRAWL_SQL);
        }
        using sitelark::bench::bulk_insert;
        // No ids are given, so SQLite numbers the rows of the empty table from 1 in insertion
        // order. The visits and references below count on id = i + 1.
        bulk_insert(path,
                    "INSERT INTO links (url, normalized_url, source_url, link_type, is_internal, "
                    "was_queued, was_visited, visit_ok, status_code, error_text) "
                    "VALUES (?1, ?1, ?2, 'anchor', ?3, 1, 1, ?4, ?5, ?6)",
                    URLS, [](sqlite3_stmt* s, int i) {
                        // A tenth of the URLs are on a second host and marked external. Broken
                        // indexes end in 9, so the broken links are all among them. The query has
                        // angle brackets, an ampersand and quotes, which the report formats have
                        // to escape.
                        const std::string url =
                            (i % 10 == 9 ? "http://127.0.0.2:8/e" : "http://127.0.0.1:8/p") +
                            std::to_string(i) + "?q=<x>&y=\"z\"";
                        // Seven successive links share a source page: i = 0 to 6 give p0.
                        const std::string source = "http://127.0.0.1:8/p" + std::to_string(i / 7);
                        sqlite3_bind_text(s, 1, url.c_str(), -1, SQLITE_TRANSIENT);
                        sqlite3_bind_text(s, 2, source.c_str(), -1, SQLITE_TRANSIENT);
                        sqlite3_bind_int(s, 3, i % 10 == 9 ? 0 : 1);
                        // A third of the broken links got no answer: 39, 99, 159 and so on, 1,667
                        // in all. The other 3,333 answered 404.
                        const bool failed = broken(i) && i % 3 == 0;
                        sqlite3_bind_int(s, 4, failed ? 0 : 1);
                        if (failed) {
                            // Either the status or the error text is null, never both: a failed
                            // visit has only the text, an answered one only the status.
                            sqlite3_bind_null(s, 5);
                            sqlite3_bind_text(s, 6, "Couldn't connect", -1, SQLITE_STATIC);
                        } else {
                            sqlite3_bind_int(s, 5, broken(i) ? 404 : 200);
                            sqlite3_bind_null(s, 6);
                        }
                    });
        bulk_insert(path,
                    "INSERT INTO visits (crawl_id, link_id, visited_at, ok, status_code, "
                    "redirects, final_url, response_ms) VALUES (1, ?1, 't', 1, ?2, ?3, ?4, ?5)",
                    URLS, [](sqlite3_stmt* s, int i) {
                        sqlite3_bind_int(s, 1, i + 1);
                        sqlite3_bind_int(s, 2, broken(i) ? 404 : 200);
                        // Every fiftieth visit was redirected once, 2,000 in all.
                        sqlite3_bind_int(s, 3, i % 50 == 0 ? 1 : 0);
                        sqlite3_bind_text(s, 4, "http://127.0.0.1:8/final", -1, SQLITE_STATIC);
                        // Spreads the times over 0 to 2,999 ms without random numbers: i = 100
                        // gives 3,700 % 3,000 = 700.
                        sqlite3_bind_int(s, 5, (i * 37) % 3000);
                    });
        // Every broken target linked from 4 pages (20,000), the rest spread over other targets.
        bulk_insert(path,
                    "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, "
                    "fragment) VALUES (1, ?1, ?2, 'anchor', ?3)",
                    REFERENCES, [](sqlite3_stmt* s, int i) {
                        // i = 0 to 3 give id 20, i = 4 to 7 give id 40, and i = 19,999 gives id
                        // 100,000, so each broken link is met four times. The later rows can meet
                        // one too: i = 20,003 gives 60,040.
                        const int target =
                            i < 20000 ? (i / 4) * BROKEN_EVERY + BROKEN_EVERY : (i * 13) % URLS + 1;
                        // 7919 shares no factor with 10,000, so 10,000 successive rows come from
                        // 10,000 different pages. The four references to id 20 come from pages 1,
                        // 7920, 5839 and 3758. The largest product, about 396 million, fits an
                        // int.
                        sqlite3_bind_int(s, 1, (i * 7919) % 10000 + 1);
                        sqlite3_bind_int(s, 2, target);
                        // 500 references ask for an anchor "part", while the anchors inserted
                        // below are all named "top".
                        sqlite3_bind_text(s, 3, i % 100 == 0 ? "part" : "", -1, SQLITE_STATIC);
                    });
        bulk_insert(path, "INSERT INTO anchors (crawl_id, page_id, name) VALUES (1, ?1, 'top')",
                    10000, [](sqlite3_stmt* s, int i) { sqlite3_bind_int(s, 1, i + 1); });
        // Opened after the last insert, so the benchmarks read a finished catalogue.
        _db = std::make_unique<sitelark::LinkDB>(path);
    }
    ~Catalogue()
    {
        // Members are destroyed after this body, so the database is closed by hand before its
        // files are removed.
        _db.reset();
        std::filesystem::remove_all(_dir);
    }
    const sitelark::LinkDB& db() const { return *_db; }
    // Puts reports beside the database, so the destructor removes them too.
    std::string file(const std::string& name) const { return _dir + "/" + name; }

private:
    std::string _dir;
    std::unique_ptr<sitelark::LinkDB> _db;
};

// The first call fills the whole database, which is why both benchmarks make one before their
// timed loop.
Catalogue& catalogue()
{
    static Catalogue c;
    return c;
}

void BM_LoadReport(benchmark::State& state)
{
    catalogue();  // made before the clock runs
    for (auto _ : state) {
        const sitelark::ReportData data = sitelark::load_report(catalogue().db());
        benchmark::DoNotOptimize(data.broken.size());
        // Guards the measurement: a load that finds other than 5,000 broken links reports an error
        // instead of a time.
        if (data.broken.size() != URLS / BROKEN_EVERY) {
            state.SkipWithError("wrong number of broken links");
        }
    }
}

/// Loading and writing one format: the whole of --report-only.
void BM_LoadAndWrite(benchmark::State& state, const char* extension)
{
    const std::string path = catalogue().file(std::string("report") + extension);  // made now
    for (auto _ : state) {
        // write_report is given no format, only the path, so the extension is all that tells the
        // five variants apart. The time includes freeing the loaded report.
        sitelark::write_report(sitelark::load_report(catalogue().db()), path);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
}

}  // namespace

BENCHMARK(BM_LoadReport)->Unit(benchmark::kMillisecond);
// Each of these times covers loading as well, so it can be held against the 2 s goal without
// adding BM_LoadReport.
BENCHMARK_CAPTURE(BM_LoadAndWrite, Html, ".html")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndWrite, Markdown, ".md")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndWrite, Csv, ".csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndWrite, Json, ".json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadAndWrite, Junit, ".xml")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
