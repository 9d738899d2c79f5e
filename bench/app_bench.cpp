// The window at scale: full and light refreshes of the link table over large catalogues, the
// memory the model holds, scrolling, and the event loop's responsiveness while the log pump
// drains ten thousand lines a second.
#include "BulkInsert.h"
#include "app/LinkTableModel.h"
#include "app/SitelarkApp.h"
#include "app/Theme.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using sitelark::SitelarkApp;

constexpr const char* TYPES[] = {"anchor", "anchor", "anchor",
                                 "image",  "script", "stylesheet/link"};

// Fills "sitelark.db" in `dir` with `rows` links in one transaction, straight through SQLite.
void write_catalogue(const QString& dir, int rows)
{
    const std::string path = QDir(dir).filePath(sitelark::DB_FILE).toStdString();
    {
        sitelark::LinkDB create(path);
    }
    sitelark::bench::bulk_insert(
        path,
        "INSERT INTO links (url, normalized_url, source_url, root_url, domain, scheme, path, "
        "query, fragment, link_type, is_internal, was_queued, was_visited, visit_ok, "
        "status_code, content_type, error_text, depth, visited_at) VALUES (?1, ?1, ?2, "
        "'https://shop.example/', 'shop.example', 'https', '/p', '', '', ?3, 1, 1, ?4, ?4, "
        "?5, ?6, NULL, ?7, CURRENT_TIMESTAMP)",
        rows, [](sqlite3_stmt* stmt, int i) {
            const std::string url = "https://shop.example/section" + std::to_string(i % 97) +
                                    "/page" + std::to_string(i) + ".html";
            const std::string source =
                "https://shop.example/section" + std::to_string(i % 97) + "/index.html";
            const bool visited = i % 10 != 0;
            sqlite3_bind_text(stmt, 1, url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, source.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 3, TYPES[i % 6], -1, SQLITE_STATIC);
            sqlite3_bind_int(stmt, 4, visited ? 1 : 0);
            if (visited) {
                sqlite3_bind_int(stmt, 5, 200);
                sqlite3_bind_text(stmt, 6, "text/html; charset=utf-8", -1, SQLITE_STATIC);
            } else {
                sqlite3_bind_null(stmt, 5);
                sqlite3_bind_null(stmt, 6);
            }
            sqlite3_bind_int(stmt, 7, 1 + i % 7);
        });
}

double rss_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages_total = 0, pages_resident = 0;
    statm >> pages_total >> pages_resident;
    return static_cast<double>(pages_resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// One window per catalogue size, kept for the whole run, each in its own working folder.
struct Fixture {
    QTemporaryDir dir;
    QWidget root;
    std::unique_ptr<SitelarkApp> app;
};

Fixture& window_over(int rows)
{
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    std::unique_ptr<Fixture>& f = fixtures[rows];
    if (!f) {
        f = std::make_unique<Fixture>();
        write_catalogue(f->dir.path(), rows);
        QDir::setCurrent(f->dir.path());
        f->app = std::make_unique<SitelarkApp>(f->root);
        f->root.show();
        QCoreApplication::processEvents();
    }
    return *f;
}

void BM_FullRefresh(benchmark::State& state)
{
    Fixture& f = window_over(static_cast<int>(state.range(0)));
    for (auto _ : state)
        f.app->refresh_table(false);
    const auto& model = f.app->table_model();
    state.counters["rows"] = model.rowCount();
    state.counters["model_MB"] = static_cast<double>(model.memory_bytes()) / (1024.0 * 1024.0);
    state.counters["process_RSS_MB"] = rss_mb();
}
BENCHMARK(BM_FullRefresh)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The catalogue query alone, for comparison with the full refresh.
void BM_QueryOnly(benchmark::State& state)
{
    Fixture& f = window_over(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.app->db.fetch_filtered(std::string_view{}));
}
BENCHMARK(BM_QueryOnly)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The statistics line: one counts query and the label.
void BM_UpdateStats(benchmark::State& state)
{
    Fixture& f = window_over(static_cast<int>(state.range(0)));
    for (auto _ : state)
        f.app->update_stats();
}
BENCHMARK(BM_UpdateStats)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// The model reset alone: a fresh million rows into the shown table (the old ones dropped).
void BM_ModelResetOnly(benchmark::State& state)
{
    Fixture& f = window_over(static_cast<int>(state.range(0)));
    auto& model = const_cast<sitelark::LinkTableModel&>(f.app->table_model());
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<sitelark::LinkRow> rows = f.app->db.fetch_filtered(std::string_view{});
        state.ResumeTiming();
        model.set_rows(std::move(rows));
    }
}
BENCHMARK(BM_ModelResetOnly)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// A key release in the filter entry; the filter matches every row of the catalogue.
void BM_KeyReleaseRefresh(benchmark::State& state)
{
    Fixture& f = window_over(static_cast<int>(state.range(0)));
    auto* entry = f.root.findChild<QLineEdit*>(QStringLiteral("search_entry"));
    entry->setText(QStringLiteral("shop.example"));
    for (auto _ : state) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_E, Qt::NoModifier, QStringLiteral("e"));
        QCoreApplication::sendEvent(entry, &release);
    }
    state.counters["rows"] = f.app->table_model().rowCount();
    entry->clear();
    f.app->refresh_table(true);
}
BENCHMARK(BM_KeyReleaseRefresh)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// A filter that narrows a million rows to about 100,000 ("section1" matches 11 of 97).
void BM_KeyReleaseNarrowing(benchmark::State& state)
{
    Fixture& f = window_over(1'000'000);
    auto* entry = f.root.findChild<QLineEdit*>(QStringLiteral("search_entry"));
    entry->setText(QStringLiteral("section1"));
    for (auto _ : state) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_1, Qt::NoModifier, QStringLiteral("1"));
        QCoreApplication::sendEvent(entry, &release);
    }
    state.counters["rows"] = f.app->table_model().rowCount();
    entry->clear();
    f.app->refresh_table(true);
}
BENCHMARK(BM_KeyReleaseNarrowing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// One page of scrolling, painted: the time a user waits per wheel turn or page key.
void BM_ScrollPage(benchmark::State& state)
{
    Fixture& f = window_over(1'000'000);
    QScrollBar* bar = f.app->tree->verticalScrollBar();
    int position = 0;
    for (auto _ : state) {
        position = (position + bar->pageStep() * 997) % bar->maximum();
        bar->setValue(position);
        f.app->tree->viewport()->repaint();
    }
    state.counters["rows"] = f.app->table_model().rowCount();
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// The longest gap between the ticks of a 5 ms timer while the event loop runs for `ms`: the worst
// stall a user would feel.
qint64 worst_stall(int ms)
{
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    clock.start();
    probe.start(5);
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return worst;
}

// The event loop runs for three seconds while another thread appends 10,000 lines a second.
// The idle figure is the same probe with no lines arriving: what the machine itself adds.
void BM_LogPumpUnderLoad(benchmark::State& state)
{
    Fixture& f = window_over(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const qint64 idle = worst_stall(1000);
        std::atomic<bool> done{false};
        std::thread producer([&] {
            int n = 0;
            auto next = std::chrono::steady_clock::now();
            while (!done.load()) {
                for (int i = 0; i < 100; ++i)
                    f.app->append_log("[200] https://shop.example/section/page" +
                                      std::to_string(n++) + ".html");
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });
        const qint64 loaded = worst_stall(3000);
        done = true;
        producer.join();
        state.counters["idle_max_stall_ms"] = static_cast<double>(idle);
        state.counters["max_stall_ms"] = static_cast<double>(loaded);
        state.counters["log_lines"] = f.app->log_text->blockCount();
    }
}
BENCHMARK(BM_LogPumpUnderLoad)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One link of 2 MB reaches the three places that show a URL: its "[queue]" line goes through the
// log pump, the table shows its row, and selecting it fills the detail line. The figure is the
// worst stall of the event loop while that happens, with the window shown.
void BM_HugeLink(benchmark::State& state)
{
    QTemporaryDir dir;
    const std::string url = "https://shop.example/" + std::string(2 * 1024 * 1024, 'a');
    {
        sitelark::LinkDB db(QDir(dir.path()).filePath(sitelark::DB_FILE).toStdString());
        db.insert_link(url, url, "https://shop.example/", "https://shop.example/", "shop.example",
                       "https", "/", "", "", "anchor", true, 1);
    }
    QDir::setCurrent(dir.path());
    QWidget root;
    SitelarkApp app(root);
    root.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        app.append_log("[queue] " + url);
        QTimer::singleShot(100, [&] { app.refresh_table(false); });
        QTimer::singleShot(300, [&] {
            app.tree->selectRow(0);
            app.tree->viewport()->repaint();
        });
        state.counters["max_stall_ms"] = static_cast<double>(worst_stall(1500));
    }
}
BENCHMARK(BM_HugeLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sitelark::apply_dark_hacker_theme(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
