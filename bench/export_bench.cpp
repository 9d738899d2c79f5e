// The four export writers on 100,000 link rows. Time per export, and memory: `rows_mb` is the
// resident size once the rows are built, `peak_mb` the process's peak after the writer ran
// (ru_maxrss, so run one writer per process, e.g. --benchmark_filter=Json, to read its own peak).
#include "export/Exporters.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using sitelark::LinkRow;

// Also the item count given to the library for each iteration, so its items per second reads as
// rows per second.
constexpr int ROWS = 100'000;

double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
}

double peak_mb()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Bytes divided by 1e6, the same unit as resident_mb, so the two counters can be compared
    // directly.
    return static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;  // ru_maxrss: KiB on Linux
}

/// A catalogue as a crawl leaves it: most rows visited, some failed, a tenth not yet visited,
/// a few texts that need CSV quoting or JSON escapes.
const std::vector<LinkRow>& rows()
{
    // Built on the first call and kept until exit, so the rows are part of the memory of whichever
    // writer runs.
    static const std::vector<LinkRow> all = [] {
        std::vector<LinkRow> out;
        out.reserve(ROWS);
        for (int i = 1; i <= ROWS; ++i) {
            const std::string url = "https://shop.example/section" + std::to_string(i % 97) +
                                    "/page" + std::to_string(i) +
                                    (i % 50 == 0 ? "/caf\u00e9?q=a,b" : ".html");
            const bool visited = i % 10 != 0;
            // Counts only together with visited: row 37 is a failed visit, while row 370 is also a
            // multiple of 10 and stays unvisited.
            const bool failed = i % 37 == 0;
            // Values carry no column names, so their order alone ties them to columns. The three
            // branches below add three values each, which keeps the row at 21 values whichever is
            // taken.
            LinkRow::Builder b;
            b.add_int(i);
            b.add_text(url);
            b.add_text(url);
            b.add_text("https://shop.example/section" + std::to_string(i % 97) + "/index.html");
            b.add_text("https://shop.example/");
            b.add_text("shop.example");
            b.add_text("https");
            b.add_text("/section/page.html");
            b.add_text(i % 50 == 0 ? "q=a,b" : "");
            b.add_text("");
            b.add_text(i % 3 == 0 ? "image" : "anchor");
            b.add_int(1);
            b.add_int(1);
            b.add_int(visited ? 1 : 0);
            b.add_int(visited && !failed ? 1 : 0);
            if (visited && !failed) {
                b.add_int(i % 20 == 0 ? 404 : 200);
                b.add_text("text/html; charset=utf-8");
                b.add_text("");
            } else if (visited) {
                // A visit without a response has a null status, and its error text holds double
                // quotes that CSV and JSON must escape.
                b.add_null();
                b.add_text("");
                b.add_text("Timeout was reached: \"Connection timed out after 3000 ms\"");
            } else {
                // Null, not empty text, sets a page not yet visited apart from one visited without
                // an error.
                b.add_null();
                b.add_null();
                b.add_null();
            }
            b.add_int(i % 5);
            b.add_text("2024-05-01 10:00:00");
            if (visited) {
                b.add_text("2024-05-01 10:00:05");
            } else {
                b.add_null();
            }
            out.push_back(b.finish());
        }
        return out;
    }();
    return all;
}

using Writer = void (*)(const std::vector<LinkRow>&, const std::string&);

void BM_Export(benchmark::State& state, Writer write, const char* extension)
{
    // Called before the timed loop, so building the rows is not measured, and before resident_mb,
    // so that they are counted in it.
    const auto& data = rows();
    const double rows_size = resident_mb();
    // The process id keeps runs at the same time, one for each writer, out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("sitelark-export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / (std::string("links") + extension)).string();
    for (auto _ : state) {
        write(data, path);
    }
    state.counters["rows_mb"] = rows_size;
    state.counters["peak_mb"] = peak_mb();
    // Must come before remove_all, since file_size throws when the file is gone.
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
    state.SetItemsProcessed(state.iterations() * ROWS);
    std::filesystem::remove_all(dir);
}

// The second argument ends the benchmark's name, as in BM_Export/Csv, and is what a filter
// selects.
BENCHMARK_CAPTURE(BM_Export, Csv, sitelark::export_csv, ".csv")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, Txt, sitelark::export_txt, ".txt")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, Json, sitelark::export_json, ".json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Export, Pdf, sitelark::export_pdf, ".pdf")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
