// Headless crawl driver for the end-to-end benchmark: runs one SpiderEngine over a seed into a
// catalogue file and prints what it took. The program itself reads no command line; this tool
// exists only for measurements.
//
//   crawl_driver SEED [--workers N] [--depth D] [--follow-external] [--db FILE]
//
// Prints one line: pages (visits recorded), rows, seconds, pages a second, the longest the
// queue grew, peak RSS in MiB, the peak of anonymous memory with the heap's part of it then (held
// by the program, and kept free by malloc), how long the catalogue's write lock was held, how much
// of that its holder ran, and how long it was waited for (seconds; the wait summed over threads;
// see LockClock.cpp), and the processor time of the crawl's writer thread, in all and a page
// (sampled every 50 ms, so the last 50 ms of it may be missing). Built twice: crawl_driver with the
// catalogue, crawl_driver_nullstore (SITELARK_NULL_STORE) with the crawl's pages diverted to the
// benchmark's null store (NullStore.h).

#include "LockClock.h"
#ifdef SITELARK_NULL_STORE
#include "NullStore.h"
#endif
#include "catalogue/LinkDB.h"
#include "crawler/ProcessLimits.h"
#include "crawler/SpiderEngine.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: crawl_driver SEED [--workers N] [--depth D] "
                 "[--follow-external] [--db FILE]\n");
    return 2;
}

double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// The process's anonymous resident memory now (RssAnon of /proc/self/status), in MiB: what it
// holds itself, without the mapped files (libraries, and the catalogue pages its reads map).
double anon_rss_mib()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0.0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "RssAnon: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return static_cast<double>(kib) / 1024.0;
}

// Processor seconds (user and system) that the thread of this process named `name` has run so
// far, 0 when there is none: from /proc/self/task/*/stat, in clock ticks.
double thread_cpu_seconds(const std::string& name)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream stat_file(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)),
                         std::istreambuf_iterator<char>());
        const std::size_t end_of_name = stat.rfind(')');
        if (end_of_name == std::string::npos)
            return 0.0;
        std::istringstream fields(stat.substr(end_of_name + 2));
        std::string field;
        long long utime = 0;
        long long stime = 0;
        // After the name: state is field 3; utime and stime are fields 14 and 15.
        for (int n = 3; n <= 15 && fields >> field; ++n) {
            if (n == 14)
                utime = std::atoll(field.c_str());
            else if (n == 15)
                stime = std::atoll(field.c_str());
        }
        return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return 0.0;
}

// The heap at one moment, in MiB: what the program holds of it (small and mapped blocks) and
// what malloc keeps free in its arenas (fragments and tops not given back).
struct HeapNow {
    double in_use = 0.0;
    double free = 0.0;
};

HeapNow heap_now()
{
    const struct mallinfo2 info = mallinfo2();
    constexpr double MIB = 1024.0 * 1024.0;
    return {static_cast<double>(info.uordblks + info.hblkhd) / MIB,
            static_cast<double>(info.fordblks) / MIB};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string seed = argv[1];
    int workers = 10;
    int depth = 25;
    bool follow_external = false;
    std::string db_file = "sitelark.db";
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--workers" && i + 1 < argc)
            workers = std::atoi(argv[++i]);
        else if (arg == "--depth" && i + 1 < argc)
            depth = std::atoi(argv[++i]);
        else if (arg == "--db" && i + 1 < argc)
            db_file = argv[++i];
        else if (arg == "--follow-external")
            follow_external = true;
        else
            return usage();
    }

    try {
        sitelark::raise_descriptor_limit();
        sitelark::limit_malloc_arenas();  // as the programs do
        sitelark::init_http_library();
        sitelark::LinkDB db(db_file);
        lock_clock_watch(db.lock());
#ifdef SITELARK_NULL_STORE
        sitelark::bench::NullStore null_store(db.lock());
        db.divert_pages(null_store);
#endif
        std::atomic<long> errors{0};
        std::atomic<long> lines{0};
        auto on_log = [&](const std::string& line) {
            lines.fetch_add(1, std::memory_order_relaxed);
            if (line.starts_with("[error] ")) {
                if (errors.fetch_add(1) < 5)
                    std::fprintf(stderr, "%s\n", line.c_str());
            }
        };
        const auto started = std::chrono::steady_clock::now();
        std::size_t peak_queue = 0;
        double peak_anon = 0.0;   // sampled with the queue's length
        HeapNow heap_at_peak;     // the heap when the anonymous memory peaked
        double writer_cpu = 0.0;  // the writer thread's processor time, sampled likewise
        {
            sitelark::SpiderEngine engine(
                db, seed,
                {.workers = workers,
                 .max_depth = depth,
                 .external = follow_external ? sitelark::ExternalLinks::follow
                                             : sitelark::ExternalLinks::ignore},
                on_log);
            engine.start();
            // Samples the queue's length while the crawl runs.
            std::atomic<bool> done{false};
            std::thread sampler([&] {
                while (!done.load()) {
                    peak_queue = std::max(peak_queue, engine.queue().size());
                    if (const double anon = anon_rss_mib(); anon > peak_anon) {
                        peak_anon = anon;
                        heap_at_peak = heap_now();
                    }
                    writer_cpu = std::max(writer_cpu, thread_cpu_seconds("Spider-writer"));
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
            engine.join();
            done.store(true);
            sampler.join();
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // Taken before the counts below. The engine's own counts at the end of the crawl (for its
        // history) have mapped the whole catalogue file by then, which the peak includes: file
        // pages, shared and reclaimable, that say nothing about what the crawl held; the peak of
        // anonymous memory leaves them out.
        const double crawl_peak_rss = peak_rss_mib();
        const LockTimes lock = lock_clock_times();
        const sitelark::Counts counts = db.counts();
        std::printf(
            "sitelark workers=%d pages=%lld rows=%lld errors=%ld seconds=%.2f "
            "pages_per_second=%.0f peak_queue=%zu peak_rss_mib=%.1f peak_anon_mib=%.1f "
            "heap_in_use_mib=%.1f heap_free_mib=%.1f lock_held_s=%.2f "
            "lock_held_share=%.0f%% lock_held_cpu_s=%.2f lock_held_queued_s=%.2f lock_wait_s=%.2f "
            "lock_taken=%lld writer_cpu_s=%.2f writer_cpu_us_per_page=%.0f\n",
            workers, static_cast<long long>(counts.visited), static_cast<long long>(counts.total),
            errors.load(), seconds, static_cast<double>(counts.visited) / seconds, peak_queue,
            crawl_peak_rss, peak_anon, heap_at_peak.in_use, heap_at_peak.free, lock.held_seconds,
            100.0 * lock.held_seconds / seconds, lock.held_cpu_seconds, lock.held_queued_seconds,
            lock.wait_seconds, lock.acquisitions, writer_cpu,
            counts.visited > 0 ? 1e6 * writer_cpu / static_cast<double>(counts.visited) : 0.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "crawl_driver: %s\n", e.what());
        return 1;
    }
    return 0;
}
