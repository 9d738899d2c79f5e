/*
 * Runs one engine from construction to join on the crawl thread, while other threads stop it or
 * ask about it through a pointer guarded by `_mutex`. The pointer is set only once the engine is
 * built and is cleared after the join, when the results are copied into members. Setting `_done`
 * comes last and releases wait().
 */
#include "check/CrawlRun.h"

#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"
#include "urls/UrlRules.h"

namespace sitelark {

void CrawlRun::stop()
{
    std::lock_guard lock(_mutex);
    // Remembered even without an engine, so that _run can act on a stop that came too early.
    _stop = true;
    if (_engine) {
        _engine->stop();
    }
}

std::size_t CrawlRun::queued()
{
    std::lock_guard lock(_mutex);
    return _engine ? _engine->queue().size() : 0;
}

std::string CrawlRun::catalogue_failure()
{
    std::lock_guard lock(_mutex);
    return _engine ? _engine->catalogue_failure() : _catalogue_failure;
}

void CrawlRun::_run(LinkDB& db, const CheckOptions& o, const std::string& seed,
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
            // URLs that do not normalize are skipped; the others enter at depth 0, as seeds.
            for (const std::string& url : urls) {  // the other URLs of a list
                if (const auto n = normalize_url(url, url)) {
                    engine.enqueue(n->url, n->normalized_url, "seed", "seed", 0);
                }
            }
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
        // The engine ends with this block, so its message is copied for later callers.
        _catalogue_failure = engine.catalogue_failure();
        switch (engine.cut_short()) {
        case SpiderEngine::CutShort::time_limit:
            _cut_short = "--time-limit";
            break;
        case SpiderEngine::CutShort::url_budget:
            _cut_short = "--max-urls";
            break;
        case SpiderEngine::CutShort::no:
            break;
        }
    } catch (...) {
        std::lock_guard lock(_mutex);
        _engine = nullptr;
        _failure = std::current_exception();
    }
    std::lock_guard lock(_mutex);
    _done = true;
    _changed.notify_all();
}

}  // namespace sitelark
