#include "check/Check.h"

#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"
#include "check/Progress.h"
#include "check/Signals.h"
#include "crawler/ProcessLimits.h"
#include "crawler/SpiderEngine.h"
#include "report/Load.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"
#include "urls/UrlRules.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace sitelark {

namespace {

using Clock = std::chrono::steady_clock;

/// How many broken targets the summary lists before pointing at the report.
constexpr std::size_t SUMMARY_LIMIT = 50;

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

const char* external_name(ExternalLinks e)
{
    switch (e) {
    case ExternalLinks::ignore:
        return "ignore";
    case ExternalLinks::follow:
        return "follow";
    case ExternalLinks::check:
        break;
    }
    return "check";
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        out += out.empty() ? "" : " ";
        out += item;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> settings_of(const CheckOptions& o)
{
    const CrawlOptions& c = o.crawl;
    std::ostringstream rate;
    rate << c.max_rate;
    std::vector<std::pair<std::string, std::string>> settings{
        {"workers", std::to_string(c.workers)},
        {"depth", std::to_string(c.max_depth)},
        {"external", external_name(c.external)},
        {"robots", c.obey_robots ? "obey" : "ignore"},
        {"rate", rate.str()},
        {"retries", std::to_string(c.retries)},
        {"max_urls", std::to_string(c.max_urls)},
        {"time_limit", std::to_string(c.time_limit.count())},
        {"timeout_ms", std::to_string(c.stall_limit.count())},
        {"user_agent", c.user_agent},
        {"anchors", o.anchors ? "checked" : "not checked"}};
    if (!c.include.empty()) {
        settings.emplace_back("include", joined(c.include));
    }
    if (!c.exclude.empty()) {
        settings.emplace_back("exclude", joined(c.exclude));
    }
    return settings;
}

/// The crawl run on a thread of its own (the engine's constructor, start and join happen there),
/// watched by the main thread.
class CrawlRun {
public:
    CrawlRun(LinkDB& db, const CheckOptions& o, std::string seed, std::vector<std::string> urls)
        : _thread([this, &db, &o, seed = std::move(seed), urls = std::move(urls)] {
              _run(db, o, seed, urls);
          })
    {
    }
    ~CrawlRun() { _thread.join(); }

    /// Stops the crawl as the window's Stop does; any thread.
    void stop()
    {
        std::lock_guard lock(_mutex);
        _stop = true;
        if (_engine) {
            _engine->stop();
        }
    }
    /// Wakes wait() early; any thread.
    void wake()
    {
        std::lock_guard lock(_mutex);
        _woken = true;
        _changed.notify_all();
    }
    /// Waits until the crawl ends, wake() is called or `timeout` passes; true when it ended.
    bool wait(Clock::duration timeout)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, timeout, [this] { return _done || _woken; });
        _woken = false;
        return _done;
    }
    /// Tasks waiting in the engine's queue.
    std::size_t queued()
    {
        std::lock_guard lock(_mutex);
        return _engine ? _engine->queue().size() : 0;
    }
    /// The exception that ended the crawl before it ran, if any (after it ended).
    std::exception_ptr failure() const { return _failure; }

private:
    void _run(LinkDB& db, const CheckOptions& o, const std::string& seed,
              const std::vector<std::string>& urls)
    {
        try {
            SpiderEngine engine(db, seed, o.crawl, [](const std::string&) {});
            {
                std::lock_guard lock(_mutex);
                _engine = &engine;
            }
            if (o.mode == CheckMode::crawl) {
                engine.start();
            } else if (o.mode == CheckMode::resume) {
                engine.resume();
            } else {
                engine.recheck(urls);
            }
            {
                std::lock_guard lock(_mutex);
                if (_stop) {
                    engine.stop();  // a signal came while the crawl was starting
                }
            }
            engine.join();
            std::lock_guard lock(_mutex);
            _engine = nullptr;
        } catch (...) {
            std::lock_guard lock(_mutex);
            _engine = nullptr;
            _failure = std::current_exception();
        }
        std::lock_guard lock(_mutex);
        _done = true;
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    SpiderEngine* _engine = nullptr;
    bool _stop = false;
    bool _done = false;
    bool _woken = false;
    std::exception_ptr _failure;
    std::thread _thread;  // last: started once everything above exists
};

void print_summary(const ReportData& data, const CheckOptions& o, bool stopped)
{
    const CrawlHeader& h = data.crawl;
    std::printf("%s: %s", h.seed.c_str(),
                stopped ? "stopped" : (h.outcome.empty() ? "done" : h.outcome.c_str()));
    if (h.duration_s) {
        std::printf(" in %lld s", static_cast<long long>(*h.duration_s));
    }
    std::printf("\n  %lld pages fetched, %lld URLs (%lld internal, %lld external)\n",
                static_cast<long long>(h.pages_fetched), static_cast<long long>(h.total),
                static_cast<long long>(h.internal), static_cast<long long>(h.external));
    const StatusCounts& c = data.counts;
    std::printf("  2xx %lld, 3xx %lld, 4xx %lld, 5xx %lld, failed %lld, not checked %lld\n",
                static_cast<long long>(c.s2xx), static_cast<long long>(c.s3xx),
                static_cast<long long>(c.s4xx), static_cast<long long>(c.s5xx),
                static_cast<long long>(c.failed), static_cast<long long>(c.not_checked));
    if (!data.broken.empty()) {
        std::printf("Broken links (%zu):\n", data.broken.size());
    }
    std::size_t shown = 0;
    for (const BrokenLink& link : data.broken) {
        if (++shown > SUMMARY_LIMIT) {
            std::printf("  ... and %zu more (write a report with --report)\n",
                        data.broken.size() - SUMMARY_LIMIT);
            break;
        }
        std::printf("  %s  %s%s\n", describe_failure(link).c_str(), link.url.c_str(),
                    link.internal ? "" : "  (external)");
        // A page that links to the target several times (with other fragments) is one line.
        for (const LinkingPageCount& page : count_linking_pages(link.pages)) {
            std::printf("      linked from %s (%s)\n", page.page->url.c_str(),
                        page.kind_and_count().c_str());
        }
    }
    if (!data.missing_anchors.empty()) {
        std::printf("Missing anchors (%zu):\n", data.missing_anchors.size());
        for (const MissingAnchor& a : data.missing_anchors) {
            std::printf("  %s links to %s#%s\n", a.page.c_str(), a.target.c_str(),
                        a.fragment.c_str());
        }
    }
    if (o.warn_redirects && !data.redirected.empty()) {
        std::printf("Redirected (%zu, warnings):\n", data.redirected.size());
        for (const RedirectedUrl& r : data.redirected) {
            std::printf("  %s%s%s\n", r.url.c_str(), r.final_url.empty() ? "" : " -> ",
                        r.final_url.c_str());
        }
    }
    if (stopped) {
        std::printf("Interrupted: the rest stays queued; --resume continues the crawl.\n");
    }
    std::fflush(stdout);
}

bool is_broken(const ReportData& data, const CheckOptions& o)
{
    for (const BrokenLink& link : data.broken) {
        const std::int64_t s = link.status.value_or(0);
        if ((!link.status && o.fail_failed) || (s >= 400 && s < 500 && o.fail_4xx) ||
            (s >= 500 && s < 600 && o.fail_5xx)) {
            return true;
        }
    }
    return o.fail_anchors && !data.missing_anchors.empty();
}

/// Why `seed` cannot start a crawl, "" when it can.
std::string seed_problem(const std::string& seed)
{
    const auto normalized = normalize_url(seed, seed);
    const auto parts = split_url(seed);
    if (!normalized || !parts || (parts->scheme != "http" && parts->scheme != "https") ||
        seed.find("://") == std::string::npos) {
        return "Invalid root URL " + seed + ": expected an http:// or https:// URL";
    }
    // The port, if the network location names one: after the last ':' that follows the host
    // (an IPv6 address is in brackets) and the user information.
    std::string_view netloc = parts->netloc;
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
        netloc.remove_prefix(at + 1);
    }
    const std::size_t colon = netloc.rfind(':');
    if (colon == std::string_view::npos || netloc.find(']', colon) != std::string_view::npos ||
        colon + 1 == netloc.size()) {
        return {};
    }
    const std::string_view port = netloc.substr(colon + 1);
    long long number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9' || number > 65535) {
            number = 65536;
            break;
        }
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) {
        return "Invalid root URL " + seed + ": port " + std::string(port) +
               " is not between 1 and 65535";
    }
    return {};
}

/// Whether the check can start: the seed of a new crawl is one, and every report can be
/// written (found now, not after the whole crawl). Says why not on stderr.
bool ready_to_check(const CheckOptions& o)
{
    if (o.mode == CheckMode::crawl) {
        if (const std::string problem = seed_problem(o.url); !problem.empty()) {
            std::fprintf(stderr, "sitelark-check: %s\n", problem.c_str());
            return false;
        }
    }
    for (const std::string& path : o.reports) {
        try {
            check_report_path(path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            return false;
        }
    }
    return true;
}

}  // namespace

int run_check(const CheckOptions& o)
{
    std::atomic<int> signal_number{0};
    CrawlRun* running = nullptr;
    std::mutex running_mutex;
    SignalWatcher signals([&](int number) {
        signal_number.store(number);
        std::lock_guard lock(running_mutex);
        if (running) {
            running->stop();
            running->wake();
        }
    });

    try {
        if (!ready_to_check(o)) {
            return EXIT_CANNOT_RUN;
        }
        if (o.mode != CheckMode::crawl && !std::filesystem::exists(o.db)) {
            std::fprintf(stderr, "sitelark-check: no catalogue at %s\n", o.db.c_str());
            return EXIT_CANNOT_RUN;
        }
        raise_descriptor_limit();
        init_http_library();
        LinkDB db(o.db);

        const std::string started = utc_now();
        const Clock::time_point began = Clock::now();
        bool crawled = false;
        if (o.mode != CheckMode::report_only) {
            std::string seed = o.url;
            std::vector<std::string> urls;
            if (o.mode == CheckMode::crawl) {
                // The catalogue is the set of links seen: a link stored by an earlier crawl would
                // not be fetched again, so a new crawl starts from an empty one (--resume and
                // --recheck continue what is there).
                db.reset();
            } else {
                const ReportData before = load_report(db, {std::nullopt, 0, false, false});
                seed = before.crawl.seed;
                if (o.mode == CheckMode::recheck_broken) {
                    urls = LinkGraph(db).broken_urls();
                } else if (o.mode == CheckMode::recheck_all) {
                    urls = LinkGraph(db).visited_urls();
                }
                if (o.mode != CheckMode::resume && urls.empty()) {
                    std::fprintf(stderr, "sitelark-check: nothing to re-check in %s\n",
                                 o.db.c_str());
                }
            }
            ProgressLine progress(ProgressLine::wanted(o.quiet));
            std::exception_ptr failure;
            {
                CrawlRun run(db, o, seed, urls);
                {
                    std::lock_guard lock(running_mutex);
                    running = &run;
                }
                if (signal_number.load() != 0) {
                    run.stop();
                }
                while (!run.wait(std::chrono::milliseconds(250))) {
                    if (!progress.enabled()) {
                        continue;  // the counts scan the whole catalogue: only for the line
                    }
                    const Counts counts = db.counts();
                    progress.update(counts.visited, static_cast<std::int64_t>(run.queued()),
                                    counts.errors, Clock::now() - began);
                }
                progress.clear();
                {
                    std::lock_guard lock(running_mutex);
                    running = nullptr;
                }
                failure = run.failure();
            }
            if (failure) {
                std::rethrow_exception(failure);
            }
            crawled = true;
        }

        const int interrupted = signal_number.load();
        // Without a summary or a report, only what decides the exit status is read.
        const bool shown = !o.quiet || !o.reports.empty();
        ReportData data =
            load_report(db, {std::nullopt, 10, o.anchors && (shown || o.fail_anchors), shown});
        if (crawled && data.crawl.started.empty()) {
            // A catalogue that records no crawls: the header is what this run knows.
            CrawlHeader& h = data.crawl;
            h.seed = o.url.empty() ? h.seed : o.url;
            h.kind = o.mode == CheckMode::resume  ? "resume"
                     : o.mode == CheckMode::crawl ? "crawl"
                                                  : "recheck";
            h.started = started;
            h.ended = utc_now();
            h.duration_s =
                std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
            h.outcome = interrupted != 0 ? "stopped" : "finished";
            h.settings = settings_of(o);
        }
        if (!o.quiet) {
            print_summary(data, o, interrupted != 0);
        }
        bool reports_written = true;
        for (const std::string& path : o.reports) {
            try {
                write_report(data, path);
            } catch (const ReportError& e) {
                std::fprintf(stderr, "sitelark-check: %s\n", e.what());
                reports_written = false;
            }
        }
        if (interrupted != 0) {
            return 128 + interrupted;
        }
        if (!reports_written) {
            return EXIT_CANNOT_RUN;
        }
        return is_broken(data, o) ? EXIT_BROKEN : EXIT_CLEAN;
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: %s\n", o.db.c_str(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sitelark-check: %s\n", e.what());
    }
    return signal_number.load() != 0 ? 128 + signal_number.load() : EXIT_CANNOT_RUN;
}

}  // namespace sitelark
