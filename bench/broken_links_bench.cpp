// The Broken Links window over a large catalogue: 100,000 URLs, 10,000 of them broken, and
// 1,000,000 references, one target linked from 50,000 pages. Opens the main window, shown, then
// times from the click on "Broken Links" to its first screen (the broken targets listed), and
// from "Pages Linking Here" on the most linked target to its 50,000 linking pages, each while a
// 5 ms timer watches the event loop for its longest stall (as app_bench does); then sorts the
// 50,000 linking pages by each of their columns.
//
//   broken_links_bench [--without-index] [FOLDER]
//
// The catalogue's references are indexed by target as a crawl's end leaves them (the time that
// takes is printed), or, with --without-index, left as a running or killed crawl leaves them.
//
// Prints one line per step: the milliseconds to the screen, the rows shown and the worst stall.
#include "BulkInsert.h"
#include "app/BrokenLinksData.h"
#include "app/BrokenLinksWindow.h"
#include "app/LinkTableModel.h"
#include "app/SitelarkApp.h"
#include "app/Theme.h"
#include "catalogue/Connection.h"
#include "catalogue/History.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkingPages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int URLS = 100'000;
constexpr int BROKEN_EVERY = 10;   // 10,000 broken
constexpr int REFS_PER_PAGE = 10;  // 1,000,000 references
constexpr int HOT_TARGET = 10;     // the row id linked from HOT_PAGES pages (broken: i = 9)
constexpr int HOT_PAGES = 50'000;
constexpr int CAP_MS = 60'000;

std::string url_of(int i)
{
    return "https://shop.example/section" + std::to_string(i % 97) + "/page" + std::to_string(i) +
           ".html";
}

void write_catalogue(const std::string& path)
{
    {
        sitelark::LinkDB create(path);
    }
    using sitelark::bench::bulk_insert;
    bulk_insert(path,
                "INSERT INTO links (url, normalized_url, source_url, root_url, domain, scheme, "
                "path, query, fragment, link_type, is_internal, was_queued, was_visited, "
                "visit_ok, status_code, content_type, depth, visited_at) VALUES (?1, ?1, ?2, "
                "'https://shop.example/', 'shop.example', 'https', '/p', '', '', ?3, 1, 1, 1, 1, "
                "?4, 'text/html', 1, CURRENT_TIMESTAMP)",
                URLS, [](sqlite3_stmt* stmt, int i) {
                    const std::string url = url_of(i);
                    const std::string source = i == 0 ? "seed" : url_of(i / 2);
                    sqlite3_bind_text(stmt, 1, url.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(stmt, 2, source.c_str(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_text(stmt, 3, i == 0 ? "seed" : "anchor", -1, SQLITE_STATIC);
                    sqlite3_bind_int(stmt, 4, i % BROKEN_EVERY == BROKEN_EVERY - 1 ? 404 : 200);
                });
    bulk_insert(path,
                "INSERT INTO crawls (id, kind, seed, settings, started_at, ended_at, outcome, "
                "pages_fetched) VALUES (1, 'crawl', 'https://shop.example/section0/page0.html', "
                "'{}', '2026-01-01 00:00:00', '2026-01-01 00:10:00', 'finished', ?1)",
                1, [](sqlite3_stmt* stmt, int) { sqlite3_bind_int(stmt, 1, URLS); });
    bulk_insert(path,
                "INSERT INTO visits (crawl_id, link_id, visited_at, ok, status_code, "
                "content_type, response_ms, parsed) VALUES (1, ?1, '2026-01-01 00:01:00', 1, ?2, "
                "'text/html', 20, 1)",
                URLS, [](sqlite3_stmt* stmt, int i) {
                    sqlite3_bind_int(stmt, 1, i + 1);
                    sqlite3_bind_int(stmt, 2, i % BROKEN_EVERY == BROKEN_EVERY - 1 ? 404 : 200);
                });
    bulk_insert(path,
                "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, fragment) "
                "VALUES (1, ?1, ?2, 'anchor', ?3)",
                URLS * REFS_PER_PAGE, [](sqlite3_stmt* stmt, int n) {
                    const int page = n / REFS_PER_PAGE;
                    const int k = n % REFS_PER_PAGE;
                    const int target =
                        k == 0 && page < HOT_PAGES ? HOT_TARGET : (page * 31 + k * 1009) % URLS + 1;
                    sqlite3_bind_int(stmt, 1, page + 1);
                    sqlite3_bind_int(stmt, 2, target);
                    sqlite3_bind_text(stmt, 3, k == 3 ? "part" : "", -1, SQLITE_STATIC);
                });
}

struct Step {
    qint64 ms_to_screen = -1;
    int rows = 0;
    qint64 worst_stall_ms = 0;
};

// Runs `start`, then the event loop with a 5 ms probe until `done` holds (or the cap passes):
// the time until then, and the longest gap between the probe's ticks.
Step watch(const std::function<void()>& start, const std::function<bool()>& done,
           const std::function<int()>& rows)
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
    Step step;
    probe.start(5);
    clock.start();
    start();
    worst = std::max(worst, clock.elapsed());  // the click's own handling
    last = clock.elapsed();
    while (clock.elapsed() < CAP_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (step.ms_to_screen < 0 && done()) {
            step.ms_to_screen = clock.elapsed();
            step.rows = rows();
            // Watch on for a second: the screen's painting and freeing follow.
            const qint64 until = clock.elapsed() + 1000;
            while (clock.elapsed() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            break;
        }
    }
    step.worst_stall_ms = worst;
    return step;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    // --without-index: the references as a running or killed crawl leaves them.
    const bool without_index = argc > 1 && std::string_view(argv[1]) == "--without-index";
    const int folder_arg = without_index ? 2 : 1;
    sitelark::apply_dark_hacker_theme(qapp);
    // A folder given keeps the catalogue, and one made before is used again.
    QTemporaryDir temporary;
    const QString folder =
        argc > folder_arg ? QString::fromLocal8Bit(argv[folder_arg]) : temporary.path();
    QDir().mkpath(folder);
    QDir::setCurrent(folder);
    QElapsedTimer made;
    made.start();
    const QString path = QDir(folder).filePath(QString::fromLatin1(sitelark::DB_FILE));
    if (!QFile::exists(path))
        write_catalogue(path.toStdString());
    std::printf("catalogue: %d URLs, %d broken, %d references, written in %lld ms\n", URLS,
                URLS / BROKEN_EVERY, URLS * REFS_PER_PAGE, static_cast<long long>(made.elapsed()));

    // The CPU time `work` takes on this thread: what it needs of a processor whatever else the
    // machine runs.
    const auto cpu_ms = [](const std::function<void()>& work) {
        timespec start{}, end{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        work();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        return static_cast<double>(end.tv_sec - start.tv_sec) * 1000.0 +
               static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
    };
    if (!without_index) {
        // As a crawl leaves its references when it ends: indexed by target.
        sitelark::LinkDB db(path.toStdString());
        const double index_ms = cpu_ms([&] { sitelark::History(db).index_references(); });
        std::printf("crawl end: references indexed by target in %.0f ms CPU\n", index_ms);
    } else {
        // As a crawl that runs, or was killed, leaves them.
        sitelark::LinkDB db(path.toStdString());
        db.with_writer("bench", [](sitelark::Connection& c) {
            c.exec("DROP INDEX IF EXISTS idx_link_refs_target");
        });
        std::printf("crawl end: references left without their index by target\n");
    }
    {
        // The reads themselves, on this thread, timed in CPU time (the reader threads run at a
        // lowered priority).
        sitelark::LinkDB db(path.toStdString(), sitelark::LinkDB::Access::read_only);
        std::size_t n = 0;
        const double quick = cpu_ms([&] { n = sitelark::read_broken_targets(db).size(); });
        std::printf("read: broken targets alone %.0f ms CPU (%zu rows)\n", quick, n);
        const double full = cpu_ms([&] { n = sitelark::read_broken_links(db).groups[0].size(); });
        std::printf("read: the report with every linking page %.0f ms CPU (%zu rows)\n", full, n);
        std::vector<sitelark::Referrer> referrers;
        const double pages =
            cpu_ms([&] { referrers = sitelark::pages_linking_here(db, url_of(HOT_TARGET - 1)); });
        const double rows = cpu_ms([&] { n = sitelark::linking_rows(referrers).size(); });
        std::printf(
            "read: pages linking to the most linked target %.0f ms CPU, their rows %.0f ms "
            "CPU (%zu rows)\n",
            pages, rows, n);
    }

    QWidget root;
    sitelark::SitelarkApp app(root);
    root.show();
    QCoreApplication::processEvents();
    sitelark::BrokenLinksWindow& broken = app.broken_links_window();
    using sitelark::BrokenGroup;
    const auto broken_rows = [&] { return broken.group_model(BrokenGroup::broken).total(); };

    const Step open =
        watch([&] { root.findChild<QPushButton*>(QStringLiteral("broken_links_button"))->click(); },
              [&] { return broken_rows() > 0; }, broken_rows);
    std::printf("open Broken Links: first screen %lld ms, %d broken targets, worst stall %lld ms\n",
                static_cast<long long>(open.ms_to_screen), open.rows,
                static_cast<long long>(open.worst_stall_ms));

    const QString hot = QString::fromStdString(url_of(HOT_TARGET - 1));
    const auto linking_rows = [&] { return broken.linking_model().total(); };
    const Step linking = watch(
        [&] {
            app.tree->selectRow(app.table_model().find_url(hot.toStdString()));
            app.pages_linking_here();
        },
        [&] { return broken.linking_target() == hot && linking_rows() >= HOT_PAGES; },
        linking_rows);
    std::printf(
        "Pages Linking Here (%d pages): first screen %lld ms, %d rows, worst stall %lld ms\n",
        HOT_PAGES, static_cast<long long>(linking.ms_to_screen), linking.rows,
        static_cast<long long>(linking.worst_stall_ms));

    // The same target picked in the broken list: its pages come from the report already read.
    const Step pick = watch(
        [&] {
            broken.findChild<QLineEdit*>(QStringLiteral("broken_filter_entry"))->clear();
            broken.group_view(BrokenGroup::broken)->selectRow(0);
        },
        [&] { return !broken.loading() && linking_rows() > 0; }, linking_rows);
    std::printf("select a broken target: linking pages %lld ms, %d rows, worst stall %lld ms\n",
                static_cast<long long>(pick.ms_to_screen), pick.rows,
                static_cast<long long>(pick.worst_stall_ms));

    // The 50,000 linking pages again, then sorted by a click on a heading, each column in turn:
    // the time until the rows show in their new order, the GUI thread's CPU time for the click
    // (the sort itself runs beside it) and the worst stall.
    const Step again = watch([&] { app.pages_linking_here(); },
                             [&] { return linking_rows() >= HOT_PAGES; }, linking_rows);
    std::printf("Pages Linking Here again: %lld ms, worst stall %lld ms\n",
                static_cast<long long>(again.ms_to_screen),
                static_cast<long long>(again.worst_stall_ms));
    QTableView* pages = broken.linking_view();
    for (int column = 0; column < pages->model()->columnCount(); ++column) {
        const QString heading = pages->model()->headerData(column, Qt::Horizontal).toString();
        double cpu = 0;
        const Step sort =
            watch([&] { cpu = cpu_ms([&] { pages->sortByColumn(column, Qt::AscendingOrder); }); },
                  [&] { return !broken.linking_model().sorting(); }, linking_rows);
        std::printf(
            "sort %d linking pages by \"%s\": sorted in %lld ms, click %.0f ms CPU, worst "
            "stall %lld ms\n",
            sort.rows, qPrintable(heading), static_cast<long long>(sort.ms_to_screen), cpu,
            static_cast<long long>(sort.worst_stall_ms));
    }
    return open.ms_to_screen < 0 || linking.ms_to_screen < 0 ? 1 : 0;
}
