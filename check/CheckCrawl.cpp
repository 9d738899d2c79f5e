#include "check/CheckCrawl.h"

#include "catalogue/CrawlLock.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"
#include "check/CrawlRun.h"
#include "check/CrawlSettings.h"
#include "check/Inputs.h"
#include "check/Progress.h"
#include "check/ResultCache.h"
#include "report/Load.h"
#include "text/Text.h"
#include "urls/UrlRules.h"

#include <cstdio>
#include <memory>

namespace sitelark {

namespace {

using Clock = std::chrono::steady_clock;

/// Readies the catalogue for the run: emptied for a fresh crawl, refused when it holds links and
/// none was asked for; for --resume and --recheck, the stored settings taken and the seed and
/// the URLs to fetch again found. Returns an exit status when the run cannot go on (said on
/// stderr).
std::optional<int> prepare_crawl(LinkDB& db, CheckOptions& o, std::string& seed,
                                 std::vector<std::string>& urls)
{
    seed = with_login(o.url, o.user);
    if (o.mode == CheckMode::crawl) {
        // The catalogue is the set of links seen: a link stored by an earlier crawl would not be
        // fetched again, so a new crawl needs an empty one. What is there is deleted only when
        // asked for (--resume and --recheck continue it).
        if (o.fresh) {
            db.reset();
        } else if (!db.empty()) {
            std::fprintf(stderr,
                         "sitelark-check: the catalogue %s already holds links: --fresh deletes "
                         "them and their history before the crawl, --resume or --recheck "
                         "continue its crawl, and --db FILE crawls into another catalogue\n",
                         o.db.c_str());
            return EXIT_CANNOT_RUN;
        }
        urls = o.more_seeds;  // the other URLs of a list, enqueued after the seed
    } else {
        // The crawl continued with its own settings.
        if (const auto newest = LinkGraph(db).newest_crawl()) {
            if (const std::string refused = continue_with(o, newest->settings); !refused.empty()) {
                std::fprintf(stderr, "sitelark-check: %s\n", refused.c_str());
                return EXIT_USAGE;
            }
        }
        const ReportData before = load_report(db, {std::nullopt, 0, false, false});
        seed = with_login(before.crawl.seed, o.user);
        if (o.mode == CheckMode::recheck_broken) {
            urls = LinkGraph(db).broken_urls();
        } else if (o.mode == CheckMode::recheck_all) {
            urls = LinkGraph(db).visited_urls();
        }
        if (o.mode != CheckMode::resume && urls.empty()) {
            std::fprintf(stderr, "sitelark-check: nothing to re-check in %s\n", o.db.c_str());
        }
    }
    if (!o.headers_everywhere) {
        o.crawl.request.header_origins = {origin_of(seed)};
        for (const std::string& url : o.more_seeds) {
            o.crawl.request.header_origins.push_back(origin_of(url));
        }
    }
    return std::nullopt;
}

/// How a watched crawl ended.
struct CrawlEnd {
    std::exception_ptr failure;
    std::string catalogue_failure;
    std::string cut_short;
};

/// Runs the crawl and watches it until it ends: the progress line, a signal, a catalogue that
/// cannot store pages.
CrawlEnd watch_crawl(LinkDB& db, const CheckOptions& o, const std::string& seed,
                     const std::vector<std::string>& urls, Interruption& interruption,
                     Clock::time_point began)
{
    ProgressLine progress(ProgressLine::wanted(o.quiet));
    CrawlEnd end;
    CrawlRun run(db, o, seed, urls);
    interruption.set_running(&run);
    if (interruption.number.load() != 0) {
        run.stop();
    }
    while (!run.wait(std::chrono::milliseconds(250))) {
        if (end.catalogue_failure.empty()) {
            // A catalogue that cannot store pages ends the check: its verdicts would be the
            // disk's, not the site's.
            end.catalogue_failure = run.catalogue_failure();
            if (!end.catalogue_failure.empty()) {
                run.stop();
            }
        }
        if (!progress.enabled()) {
            continue;  // the counts scan the whole catalogue: only for the line
        }
        // Errors are the broken links found so far, 4xx and 5xx too.
        progress.update(db.counts().visited, static_cast<std::int64_t>(run.queued()),
                        db.broken_count(), Clock::now() - began);
    }
    progress.clear();
    interruption.set_running(nullptr);
    end.failure = run.failure();
    end.catalogue_failure = run.catalogue_failure();
    end.cut_short = run.cut_short();
    return end;
}

}  // namespace

std::optional<int> crawl_site(LinkDB& db, CheckOptions& o, Interruption& interruption,
                              Clock::time_point began, std::string& cut_short)
{
    if (db.read_only()) {
        std::fprintf(stderr,
                     "sitelark-check: the catalogue %s is read-only: it can be reported "
                     "(--report-only), not crawled into\n",
                     o.db.c_str());
        return EXIT_CANNOT_RUN;
    }
    // One crawl at a time per catalogue, across processes: held until the crawl ends.
    std::optional<CrawlLock> crawl_lock;
    try {
        crawl_lock.emplace(o.db);
    } catch (const CrawlLockHeld& e) {
        std::fprintf(stderr,
                     "sitelark-check: %s; try again once it ends (--report-only reads the "
                     "catalogue meanwhile)\n",
                     e.what());
        return EXIT_CANNOT_RUN;
    }
    std::string seed;
    std::vector<std::string> urls;
    if (const auto refused = prepare_crawl(db, o, seed, urls)) {
        return refused;
    }
    std::shared_ptr<ResultCache> cache;
    if (o.cache_max_age.count() > 0) {
        // The seed's network location, without a login, is what the crawl calls internal.
        const std::string netloc = split_url(seed) ? split_url(seed)->netloc : std::string();
        cache = std::make_shared<ResultCache>(o.db, fold_lower(netloc.substr(netloc.find('@') + 1)),
                                              o.cache_max_age);
        o.crawl.cache = cache;
    }
    const CrawlEnd end = watch_crawl(db, o, seed, urls, interruption, began);
    if (cache) {
        cache->save();  // what this crawl got, also when it was cut short
    }
    if (end.failure) {
        std::rethrow_exception(end.failure);
    }
    if (!end.catalogue_failure.empty()) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: the crawl could not be stored: %s\n",
                     o.db.c_str(), end.catalogue_failure.c_str());
        return interruption.cannot_run_status();
    }
    cut_short = end.cut_short;
    return std::nullopt;
}

}  // namespace sitelark
