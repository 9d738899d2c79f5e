/*
 * Turns what a catalogue holds into console output, report files and the process's exit status.
 * One path handles a single catalogue after a check, the other reads several catalogues and
 * reports on them together. Both load a ReportData, set its fail_on and apply the accepted
 * statuses before anything is printed or judged, so the summary, annotations, reports and status
 * rest on the same data. Reports are written after the console output, and a failure to write one
 * outranks broken links in the status.
 */
#include "check/CheckReport.h"

#include "catalogue/LinkDB.h"
#include "check/CrawlSettings.h"
#include "check/ResultCache.h"
#include "check/Summary.h"
#include "report/Accepted.h"
#include "report/Load.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"
#include "text/Text.h"
#include "urls/UserInfo.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace sitelark {

namespace {

using Clock = std::chrono::steady_clock;

/// What this run knows of its crawl, for a catalogue that records no crawls.
void fill_header(CrawlHeader& h, const CheckOptions& o, const std::string& started,
                 Clock::time_point began, bool interrupted)
{
    // An empty `url` keeps the seed already in the header; a given one is masked because the
    // header goes into the summary and reports.
    h.seed = o.url.empty() ? h.seed : mask_password(o.url);
    h.kind = o.mode == CheckMode::resume  ? "resume"
             : o.mode == CheckMode::crawl ? "crawl"
                                          : "recheck";
    h.started = started;
    h.ended = utc_now();
    // Measured on the steady clock, so a change of the system time cannot distort it. Fractions
    // are dropped: 59.9 s gives 59.
    h.duration_s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
    h.outcome = interrupted ? "stopped" : "finished";
    h.settings = settings_of(o);
}

}  // namespace

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the caller's own tm, where gmtime would share one between threads.
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

int report_check(LinkDB& db, const CheckOptions& o, int interrupted, bool crawled,
                 const std::string& started, Clock::time_point began, const std::string& cut_short)
{
    // Without a summary or a report, only what decides the exit status is read.
    const bool shown = !o.quiet || !o.reports.empty() || o.format == OutputFormat::github;
    // Anchors are loaded only if they are checked and are either shown or part of the verdict.
    // With --quiet, no report and the text format `shown` is false, so fail_on.anchors decides.
    ReportData data =
        load_report(db, {std::nullopt, 10, o.anchors && (shown || o.fail_on.anchors), shown});
    data.fail_on = o.fail_on;
    apply_accepted(data, o.accept);  // the verdict of this check, in everything it writes
    if (crawled && data.crawl.started.empty()) {
        fill_header(data.crawl, o, started, began, interrupted != 0);
    }
    // After a signal the budget does not matter: the status is 128 plus the signal number.
    if (interrupted == 0) {
        data.crawl.cut_short = cut_short;
    }
    if (!o.quiet) {
        print_summary(data, o, interrupted != 0);
        // The cast gives null both without a cache and for another kind of cache; no line is
        // printed then.
        if (const auto* cache = dynamic_cast<const ResultCache*>(o.crawl.cache.get())) {
            std::printf("  %zu external URLs answered from the cache (--cache-max-age)\n",
                        cache->hits());
            std::fflush(stdout);
        }
    }
    if (o.format == OutputFormat::github) {
        print_annotations(data);
    }
    bool reports_written = true;
    // A failed path is only remembered, so the remaining reports are still written.
    for (const std::string& path : o.reports) {
        try {
            write_report(data, path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            reports_written = false;
        }
    }
    // The order of these returns is the ranking: SIGINT, number 2, gives 130 even when links are
    // broken.
    if (interrupted != 0) {
        return 128 + interrupted;
    }
    if (!reports_written) {
        return EXIT_CANNOT_RUN;
    }
    // Broken links found are the verdict even when not everything was checked.
    if (check_fails(data)) {
        return EXIT_BROKEN;
    }
    return data.crawl.cut_short.empty() ? EXIT_CLEAN : EXIT_CUT_SHORT;
}

int report_fleet(const CheckOptions& o)
{
    std::vector<std::string> names{o.db};
    names.insert(names.end(), o.more_dbs.begin(), o.more_dbs.end());
    const bool shown = !o.quiet || !o.reports.empty() || o.format == OutputFormat::github;
    std::vector<ReportData> sites;
    sites.reserve(names.size());
    // Every catalogue is loaded before the first summary, so one that cannot be read ends the run
    // before any summary or report is written.
    for (const std::string& name : names) {
        if (!std::filesystem::exists(name)) {
            std::fprintf(stderr, "sitelark-check: no catalogue at %s\n", name.c_str());
            return EXIT_CANNOT_RUN;
        }
        try {
            LinkDB db(name, LinkDB::Access::read_only, [&](const std::string& message) {
                std::fprintf(stderr, "sitelark-check: %s: %s\n", name.c_str(), message.c_str());
            });
            sites.push_back(load_report(
                db, {std::nullopt, 10, o.anchors && (shown || o.fail_on.anchors), shown}));
        } catch (const DatabaseError& e) {
            std::fprintf(stderr, "sitelark-check: catalogue %s: %s\n", name.c_str(), e.what());
            return EXIT_CANNOT_RUN;
        }
        sites.back().fail_on = o.fail_on;
        apply_accepted(sites.back(), o.accept);
    }
    std::vector<SiteReport> fleet;
    std::size_t failing = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        // Points into `sites`, which must not grow or move while `fleet` is in use.
        fleet.push_back({names[i], &sites[i]});
        // Counts sites, not links: a site with five broken links adds 1.
        failing += check_fails(sites[i]) ? 1 : 0;
        if (!o.quiet) {
            std::printf("%s[%s]\n", i == 0 ? "" : "\n", printable(names[i]).c_str());
            print_summary(sites[i], o, false);
        }
        if (o.format == OutputFormat::github) {
            print_annotations(sites[i]);
        }
    }
    if (!o.quiet) {
        std::printf("\n%zu sites, %zu failing the check\n", sites.size(), failing);
        std::fflush(stdout);
    }
    bool reports_written = true;
    for (const std::string& path : o.reports) {
        try {
            write_fleet_report(fleet, path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            reports_written = false;
        }
    }
    if (!reports_written) {
        return EXIT_CANNOT_RUN;
    }
    return failing > 0 ? EXIT_BROKEN : EXIT_CLEAN;
}

}  // namespace sitelark
