// The window while a large crawl runs: opens the window in a fresh temporary working folder,
// starts a crawl of SEED from the window and watches the event loop with a 10 ms timer (or until
// the time cap passes). Run by bench/load_bench.sh.
//
//   window_load_bench SEED [--workers N] [--depth D] [--cap SECONDS] [--drain]
//
// The watch ends two seconds after the crawl thread has ended (the closing refresh); with --drain,
// only once "[done] crawl finished" has reached the log (the log pump shows at most 800 lines a
// second, so on a large crawl the log runs minutes behind). Prints one line: pages (visits
// recorded), rows, seconds until the crawl thread ended, pages a second, seconds watched, the lines
// in the log by then, the worst gap between ticks beyond the timer's period and when it ended, the
// 99th-percentile gap, the gaps over 50 ms, the ticks counted, what a full refresh of the table and
// the statistics line then takes on the GUI thread ("Refresh Links"), peak RSS, the peak and final
// anonymous memory and the final mapped file pages.
#include "app/SitelarkApp.h"
#include "catalogue/LinkDB.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

constexpr int PERIOD_MS = 10;

// One "Rss..." figure of /proc/self/status (RssAnon: the process's own memory; RssFile: mapped
// file pages, such as the catalogue's reading connections map), in MiB; 0 when absent.
double status_mib(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 0;
    char line[256];
    double kib = 0;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            kib = std::atof(line + n + 1);
    }
    std::fclose(f);
    return kib / 1024.0;
}

// The calling thread's time on a CPU and time spent runnable but waiting for one, in ns
// (/proc/thread-self/schedstat); zeros when unavailable.
struct SchedTimes {
    long long on_cpu = 0;
    long long waiting = 0;
};

SchedTimes sched_times()
{
    SchedTimes t;
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%lld %lld", &t.on_cpu, &t.waiting) != 2)
            t = {};
        std::fclose(f);
    }
    return t;
}

// Times the handling of every event that the event loop hands out (not the events handled
// inside another one) and keeps those over 40 ms: which object and event type took the time.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (_depth > 0)
            return QApplication::notify(receiver, event);
        ++_depth;
        QString name =
            receiver->metaObject()->className() + QStringLiteral("/") + receiver->objectName();
        if (const auto* timer = qobject_cast<QTimer*>(receiver))
            name += QStringLiteral(" every %1 ms").arg(timer->interval());
        const int type = event->type();
        QElapsedTimer timer;
        timer.start();
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{_depth};
        const bool result = QApplication::notify(receiver, event);
        if (const qint64 ms = timer.elapsed(); ms > 40)
            slow.push_back(QStringLiteral("%1 ms %2 event %3").arg(ms).arg(name).arg(type));
        return result;
    }

    QStringList slow;

private:
    int _depth = 0;
};

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: window_load_bench SEED [--workers N] [--depth D] "
                 "[--cap SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication qapp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2)
        return usage();
    const QString seed = args[1];
    int workers = 100;
    int depth = 25;
    int cap_s = 1800;
    bool drain = false;
    for (int i = 2; i < args.size(); ++i) {
        if (args[i] == "--drain") {
            drain = true;
            continue;
        }
        if (i + 1 >= args.size())
            return usage();
        if (args[i] == "--workers")
            workers = args[++i].toInt();
        else if (args[i] == "--depth")
            depth = args[++i].toInt();
        else if (args[i] == "--cap")
            cap_s = args[++i].toInt();
        else
            return usage();
    }

    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "window_load_bench: no temporary folder\n");
        return 1;
    }
    try {
        QWidget root;
        sitelark::SitelarkApp app(root);
        root.resize(1200, 800);
        root.show();
        root.findChild<QLineEdit*>(QStringLiteral("seed_entry"))->setText(seed);
        root.findChild<QSpinBox*>(QStringLiteral("worker_spin"))->setValue(workers);
        root.findChild<QSpinBox*>(QStringLiteral("depth_spin"))->setValue(depth);

        // Gaps between the probe's ticks beyond its period: how long the loop was busy.
        std::vector<qint64> stalls;
        // For the stalls over 50 ms: how much of them the GUI thread ran, and how much it was
        // ready to run but waited for a CPU.
        long long long_stall_cpu_ns = 0;
        long long long_stall_wait_ns = 0;
        SchedTimes last_sched = sched_times();
        qint64 worst_so_far = -1;
        qint64 worst_at = 0;         // when the worst stall ended, in ms from the start
        double worst_monotonic = 0;  // the same on CLOCK_MONOTONIC (perf record -k monotonic)
        QElapsedTimer clock;
        qint64 last = 0;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const qint64 stall = std::max<qint64>(0, now - last - PERIOD_MS);
            if (stall > worst_so_far) {
                worst_so_far = stall;
                worst_at = now;
                timespec mono{};
                clock_gettime(CLOCK_MONOTONIC, &mono);
                worst_monotonic =
                    static_cast<double>(mono.tv_sec) + static_cast<double>(mono.tv_nsec) / 1e9;
            }
            stalls.push_back(stall);
            const SchedTimes sched = sched_times();
            if (stall > 50) {
                long_stall_cpu_ns += sched.on_cpu - last_sched.on_cpu;
                long_stall_wait_ns += sched.waiting - last_sched.waiting;
            }
            last_sched = sched;
            last = now;
        });
        // Checks now and then whether the crawl thread has ended and whether its closing line
        // has reached the log (the last few lines only: reading the whole log would be a stall
        // of its own).
        double crawl_s = 0;
        bool done = false;
        double peak_anon = 0;
        QEventLoop loop;  // waits for events like the program's own loop does
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            peak_anon = std::max(peak_anon, status_mib("RssAnon"));
            if (crawl_s == 0 && !app.is_crawling.load() && !app.background_running())
                crawl_s = static_cast<double>(clock.elapsed()) / 1000.0;
            QTextBlock block = app.log_text->document()->lastBlock();
            for (int i = 0; i < 8 && block.isValid(); ++i, block = block.previous())
                done = done || block.text() == QStringLiteral("[done] crawl finished");
            // Two more seconds: the closing refresh shows its rows after its query's thread ended.
            done = done || (!drain && crawl_s > 0 &&
                            static_cast<double>(clock.elapsed()) > crawl_s * 1000 + 2000);
            if (done || clock.elapsed() >= cap_s * 1000LL)
                loop.quit();
        });

        clock.start();
        root.findChild<QPushButton*>(QStringLiteral("start_button"))->click();
        probe.start(PERIOD_MS);
        watch.start(500);
        loop.exec();
        const double seconds =
            crawl_s > 0 ? crawl_s : static_cast<double>(clock.elapsed()) / 1000.0;
        const double logged_s = static_cast<double>(clock.elapsed()) / 1000.0;
        probe.stop();
        watch.stop();
        if (!done) {
            app.stop_crawl();
            std::fprintf(stderr, "window_load_bench: time cap reached\n");
        }

        const double end_anon = status_mib("RssAnon");
        const double end_file = status_mib("RssFile");
        // What "Refresh Links" then costs the GUI thread: a full refresh of the table and the
        // statistics line, both run on it.
        QElapsedTimer refresh;
        refresh.start();
        app.refresh_table(false);
        const qint64 refresh_ms = refresh.elapsed();

        std::vector<qint64> sorted = stalls;
        std::sort(sorted.begin(), sorted.end());
        const qint64 worst = sorted.empty() ? 0 : sorted.back();
        const qint64 p99 = sorted.empty() ? 0 : sorted[sorted.size() * 99 / 100];
        const auto over_50 =
            std::count_if(sorted.begin(), sorted.end(), [](qint64 stall) { return stall > 50; });
        const sitelark::Counts counts = app.db.counts();
        std::printf(
            "window workers=%d pages=%lld rows=%lld seconds=%.2f pages_per_second=%.0f "
            "watched_seconds=%.2f log_lines=%d worst_stall_ms=%lld worst_at_seconds=%.2f "
            "p99_stall_ms=%lld stalls_over_50ms=%td (running %lld ms, waiting for a CPU %lld ms) "
            "ticks=%zu full_refresh_ms=%lld "
            "peak_rss_mib=%.1f peak_anon_mib=%.1f end_anon_mib=%.1f end_file_mib=%.1f%s\n",
            workers, static_cast<long long>(counts.visited), static_cast<long long>(counts.total),
            seconds, static_cast<double>(counts.visited) / seconds, logged_s,
            app.log_text->blockCount(), static_cast<long long>(worst),
            static_cast<double>(worst_at) / 1000.0, static_cast<long long>(p99), over_50,
            long_stall_cpu_ns / 1000000, long_stall_wait_ns / 1000000, stalls.size(),
            static_cast<long long>(refresh_ms), peak_rss_mib(), peak_anon, end_anon, end_file,
            done ? "" : " capped");
        std::printf("worst stall ended at monotonic %.3f s\n", worst_monotonic);
        for (const QString& line : qapp.slow)
            std::printf("slow event: %s\n", qPrintable(line));
        // Lets the crawl's threads end before the catalogue's folder goes.
        while (app.background_running())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_load_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
