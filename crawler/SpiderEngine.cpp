#include "crawler/SpiderEngine.h"

#include "catalogue/LinkDB.h"
#include "text/Text.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_set>
#include <utility>

namespace sitelark {
namespace {

constexpr auto TASK_WAIT = std::chrono::milliseconds(500);
constexpr auto WORKER_JOIN_WAIT = std::chrono::milliseconds(200);

/// The options a crawl runs with: at least one worker.
CrawlOptions with_a_worker(CrawlOptions options)
{
    options.workers = std::max(options.workers, 1);
    return options;
}

}  // namespace

SpiderEngine::SpiderEngine(LinkDB& db, std::string root_url, CrawlOptions options,
                           UiCallback ui_callback, PageMemory memory)
    : _db(db),
      _seed(std::move(root_url)),
      _root_url(mask_password(_seed)),
      _options(with_a_worker(std::move(options))),
      _log(std::move(ui_callback)),
      _fetcher(_options, _cancel_transfers, [this](const std::string& message) { log(message); }),
      _parser(std::move(memory), _cancel_transfers)
{
    try {
        _scope = UrlScope(_options.include, _options.exclude);
    } catch (const PatternError& e) {
        _scope_error = e.what();  // start() refuses the crawl
    }
    // A seed that cannot be split has no network location; start() then refuses it.
    if (auto parts = split_url(_root_url))
        _root_domain = fold_lower(parts->netloc);
    // Tasks beyond what the queue holds wait in their rows, stored queued and unvisited, and
    // are read back in order: the queue's memory does not grow with the crawl's frontier.
    _q.spill_to([this](std::int64_t after, std::int64_t up_to, std::size_t count) {
        std::vector<CrawlTask> tasks;
        std::vector<PendingLink> rows = _history.pending_links(after, up_to, count);
        tasks.reserve(rows.size());
        for (PendingLink& row : rows)
            tasks.push_back(CrawlTask{std::move(row.url), std::move(row.normalized_url),
                                      static_cast<int>(row.depth), row.id});
        return tasks;
    });
}

SpiderEngine::~SpiderEngine()
{
    _timer.join();
    _stop_event.store(true);
    _cancel_transfers.store(true);
    _fetcher.stop();
    _q.close();
    for (Worker& w : _threads) {
        w.thread.request_stop();
        if (w.thread.joinable())
            w.thread.join();
    }
    _writer.close();
}

void SpiderEngine::log(const std::string& message) const noexcept
{
    _log(message);
}

// ---- Starting and ending ------------------------------------------------------------------

void SpiderEngine::_open_session()
{
    if (!_scope_error.empty())
        throw CrawlError(_scope_error);
    if (!is_header_value(_options.user_agent))
        throw CrawlError(std::string(USER_AGENT_REFUSED));
    _fetcher.open(_parser.bodies(), static_cast<std::size_t>(_options.workers));
}

void SpiderEngine::_begin_crawl(std::string_view kind, std::optional<std::int64_t> continues)
{
    _claims.begin();
    _record.begin(kind, continues, _root_url, _options);
}

void SpiderEngine::_end_crawl(std::string_view outcome, std::string_view error_text) noexcept
{
    _record.end(outcome, error_text, _handler.pages_fetched());
}

template <typename Body>
void SpiderEngine::_starting(Body&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        _end_crawl("failed", e.what());
        throw;
    }
}

NormalizedUrl SpiderEngine::_open_with_seed()
{
    _open_session();
    auto seed = normalize_url(_seed, _seed);
    if (!seed)
        throw CrawlError("Invalid root URL");
    if (std::string login = hide_password(*seed); !login.empty())
        _fetcher.remember_login(seed->normalized_url, std::move(login));
    _seed_key = seed->normalized_url;
    return std::move(*seed);
}

void SpiderEngine::start()
{
    _begin_crawl("crawl", std::nullopt);
    _starting([&] {
        const NormalizedUrl seed = _open_with_seed();
        enqueue(seed.url, seed.normalized_url, "seed", "seed", 0);
    });
    _start_workers();
}

void SpiderEngine::resume()
{
    std::optional<std::int64_t> previous;
    if (!_db.read_only())
        previous = _history.newest_crawl();
    _begin_crawl("resume", previous);
    _starting([&] {
        const NormalizedUrl seed = _open_with_seed();
        // Counted before the seed is catalogued: a seed queued now is queued by enqueue only.
        // The rows stay where they are until the queue reads them back: a crawl left any
        // number of them.
        std::size_t pending = 0;
        std::int64_t last = 0;
        _history.each_pending_link([&](const PendingLink& link) {
            log("[queue] " + link.url);
            ++pending;
            last = link.id;
        });
        _q.put_spilled(0, last, pending);
        enqueue(seed.url, seed.normalized_url, "seed", "seed", 0);
        // A re-check that was stopped goes on with what it has not fetched again yet: rows
        // visited before, which the queue does not read back.
        if (previous) {
            for (PendingLink& link : _history.unfinished_recheck(*previous)) {
                log("[queue] " + link.url);
                _q.put(CrawlTask{std::move(link.url), std::move(link.normalized_url),
                                 static_cast<int>(link.depth)});
            }
        }
    });
    _start_workers();
}

void SpiderEngine::recheck(const std::vector<std::string>& normalized_urls)
{
    std::optional<std::int64_t> previous;
    if (!_db.read_only())
        previous = _history.newest_crawl();
    _begin_crawl("recheck", previous);
    _starting([&] {
        _open_session();
        // Recorded first, so that a re-check that is stopped can be resumed.
        if (_record.id() != 0)
            _history.record_recheck_targets(_record.id(), normalized_urls);
        std::unordered_set<std::string_view> seen;
        for (const std::string& normalized_url : normalized_urls) {
            if (!seen.insert(normalized_url).second)
                continue;
            if (auto link = _history.find_link(normalized_url)) {
                log("[queue] " + link->url);
                _q.put(CrawlTask{std::move(link->url), std::move(link->normalized_url),
                                 static_cast<int>(link->depth)});
            }
        }
    });
    _start_workers();
}

void SpiderEngine::_start_workers()
{
    if (_options.time_limit.count() > 0)
        _timer.start(_options.time_limit, [this] {
            _end_early(CutShort::time_limit, "[stop] time limit of " +
                                                 std::to_string(_options.time_limit.count()) +
                                                 " s reached");
        });
    // The writer and the workers take this thread's priority: a program that wants its crawl
    // in the background lowers the thread that starts it (the window does).
    _writer.start();
    _threads.reserve(static_cast<std::size_t>(_options.workers));
    for (int n = 1; n <= _options.workers; ++n) {
        std::promise<void> done;
        Worker& w = _threads.emplace_back();
        w.done = done.get_future();
        w.thread = std::jthread([this, n, http = _fetcher.handle(),
                                 done = std::move(done)](std::stop_token stop) mutable {
            const std::string name = "Spider-" + std::to_string(n);
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            try {
                // The worker's handle is closed when _work returns, before it reports done.
                _work(std::move(http), std::move(stop));
            } catch (...) {
                // _work lets nothing escape but std::bad_alloc from the queue; the thread ends.
            }
            done.set_value();
        });
    }
}

void SpiderEngine::stop()
{
    _stop_event.store(true);
    _stopped.store(true);
    // Requests in flight end now rather than at their time limit, so that a stopped crawl gives
    // back its connections before the next one starts; their rows stay queued.
    _cancel_transfers.store(true);
    _fetcher.stop();
    _timer.cancel();
    // Abandon the queued tasks now, so that join does not wait for them.
    _q.close();
    log("[stop] requested");
}

void SpiderEngine::join()
{
    _q.wait_finished();
    _stop_event.store(true);
    _q.close();  // wakes idle workers at once
    for (Worker& w : _threads) {
        if (!w.thread.joinable())
            continue;
        if (w.done.wait_for(WORKER_JOIN_WAIT) == std::future_status::ready)
            w.thread.join();
    }
    _timer.join();
    _writer.flush();
    // Workers still busy hold their own reference; the client ends with the last of them.
    _fetcher.close();
    // A crawl whose pages could not all be stored ends as failed, with the catalogue's reason.
    if (const std::string failure = catalogue_failure(); !failure.empty())
        _end_crawl("failed", failure);
    _end_crawl(_stopped.load() ? "stopped" : "finished", "");
}

void SpiderEngine::_end_early(CutShort by, const std::string& why) noexcept
{
    if (_ended_early.exchange(true))
        return;
    _cut_short.store(by);
    log(why);
    stop();
}

std::string SpiderEngine::catalogue_failure() const
{
    return _record.catalogue_failure();
}

// ---- The workers --------------------------------------------------------------------------

void SpiderEngine::worker()
{
    _work(_fetcher.handle(), {});
}

void SpiderEngine::_work(PageFetcher::Handle http, std::stop_token stop)
{
    while (!_stop_event.load() && !stop.stop_requested()) {
        std::optional<CrawlTask> task = _q.get(TASK_WAIT);
        if (!task)
            continue;
        // A page handed to the writer is reported done once it is stored, after the links it
        // found were queued: the queue runs dry only when nothing more can come.
        if (!_handler.handle(*task, http, true))
            _q.task_done();
    }
}

void SpiderEngine::process_task(const CrawlTask& task)
{
    PageFetcher::Handle http = _fetcher.handle();
    _handler.handle(task, http, false);
    _writer.flush();
}

void SpiderEngine::enqueue(const std::string& url, const std::string& normalized_url,
                           const std::string& source_url, std::string_view link_type, int depth)
{
    _handler.enqueue(url, normalized_url, source_url, link_type, depth);
}

}  // namespace sitelark
