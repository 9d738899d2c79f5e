#include "crawler/SpiderEngine.h"

#include "catalogue/LinkDB.h"
#include "crawler/BodyText.h"
#include "crawler/ProcessLimits.h"
#include "crawler/ResolveLinks.h"
#include "text/Text.h"
#include "urls/HtmlLinks.h"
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

/// The details of a visit that got `response`, for the history.
VisitDetails details_of(const HttpResponse& response)
{
    return VisitDetails{true,
                        response.status,
                        response.content_type,
                        "",
                        response.url,
                        response.redirects,
                        response.first_status,
                        response.response_ms,
                        response.body_bytes};
}

}  // namespace

SpiderEngine::SpiderEngine(LinkDB& db, std::string root_url, CrawlOptions options,
                           UiCallback ui_callback, PageMemory memory)
    : _db(db),
      _seed(std::move(root_url)),
      _root_url(mask_password(_seed)),
      _options(with_a_worker(std::move(options))),
      _ui_callback(std::move(ui_callback)),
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
    if (!_ui_callback)
        return;
    try {
        // A line may quote a URL that the server gave, or a message that names one: whatever
        // it holds, the log shows no password.
        if (message.find('@') == std::string::npos)
            _ui_callback(message);
        else
            _ui_callback(mask_passwords_in_text(message));
    } catch (...) {
        // A failing log sink must not end a worker; the message is lost.
    }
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
    _record.end(outcome, error_text, _pages_fetched.load());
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

// ---- The road of one page -----------------------------------------------------------------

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
        if (!_process_task(*task, http, true))
            _q.task_done();
    }
}

void SpiderEngine::process_task(const CrawlTask& task)
{
    PageFetcher::Handle http = _fetcher.handle();
    _process_task(task, http, false);
    _writer.flush();
}

bool SpiderEngine::_process_task(const CrawlTask& task, PageFetcher::Handle& http, bool from_queue)
{
    if (_stop_event.load())
        return false;
    try {
        // 1. robots.txt, when the crawl obeys it.
        if (_options.obey_robots)
            if (const std::optional<bool> refused = _robots_refusal(task, from_queue))
                return *refused;
        // 2. The fetch, its body read only when the page's links will be.
        const std::string& url = task.url;
        const BodyFilter want_body = [this, &url](std::string_view content_type,
                                                  std::string_view page_url) {
            return is_html_like(content_type, url) && _reads_links_of(page_url);
        };
        HttpResponse response = _fetcher.fetch(task, http, want_body);
        if (_stop_event.load())
            return false;
        _pages_fetched.fetch_add(1);
        log("[" + std::to_string(response.status) + "] " + task.url);
        // 3. The record: the visit, and the links of a page that is read.
        return _store_response(task, std::move(response), from_queue);
    } catch (const OutOfDescriptors& e) {
        return _record_failure(task, e.what(), true, from_queue);
    } catch (const std::exception& e) {
        return _record_failure(task, e.what(), false, from_queue);
    } catch (...) {
        return _record_failure(task, "Unknown error", false, from_queue);
    }
}

std::optional<bool> SpiderEngine::_robots_refusal(const CrawlTask& task, bool from_queue)
{
    std::string unreachable;
    const auto verdict = _fetcher.robots_verdict(task.url, &unreachable);
    if (verdict == Politeness::Verdict::stopped || _stop_event.load())
        return false;
    if (verdict == Politeness::Verdict::unreachable)
        // robots.txt got no answer: neither will the page; it failed for that reason.
        return _record_failure(task, unreachable, false, from_queue);
    if (verdict != Politeness::Verdict::disallowed)
        return std::nullopt;
    log("[robots] " + task.url + " :: " + std::string(ROBOTS_REFUSAL));
    // Recorded in the history too: a later visit's verdict must not hide behind an earlier
    // one's.
    std::optional<VisitDetails> details;
    if (_record.id() != 0) {
        details.emplace();
        details->error_text = ROBOTS_REFUSAL;
    }
    return _store_visit(task, from_queue, false, std::nullopt, "", std::string(ROBOTS_REFUSAL),
                        std::move(details));
}

bool SpiderEngine::_reads_links_of(std::string_view page_url) const
{
    // A page belongs to the network location that served it, not to the one that redirected
    // there; an address that cannot be normalized gives no base for the links either.
    auto page = normalize_url(page_url, page_url);
    if (page)
        hide_password(*page);  // the crawl knows its network locations with passwords masked
    return page &&
           (_options.external == ExternalLinks::follow ||
            is_internal_url(_root_domain, page->normalized_url)) &&
           (page->normalized_url == _seed_key || _scope.included(page->normalized_url));
}

bool SpiderEngine::_store_response(const CrawlTask& task, HttpResponse response, bool from_queue)
{
    // The visit is written with what the page holds, in one write: its row, its details in the
    // history, and when its links are read, the links new to the catalogue and the page's
    // references. A page fetched as a Stop comes is still stored whole, so that a resume finds
    // every link of every page it does not fetch again.
    std::optional<VisitDetails> details;
    if (_record.id() != 0)
        details = details_of(response);
    const auto visit_only = [&] {
        return _store_visit(task, from_queue, true, response.status, response.content_type, "",
                            std::move(details));
    };
    if (!is_html_like(response.content_type, task.url) || !_reads_links_of(response.url))
        return visit_only();
    std::string text;
    try {
        text = body_into_text(std::move(response.body), response.content_type);
    } catch (const std::exception&) {
        return visit_only();  // no text: the visit alone
    }
    std::string().swap(response.body);
    if (response.memory.bytes() > 0)
        response.memory.resize_to(text.size());
    // The links are leased before the parse and held until the page is stored (by the page
    // handed to the writer), cut to what the page holds once they are known.
    MemoryBudget::Lease links_memory = _parser.lease_links_for(text.size());
    PageLinks links = _parser.links_of(text);
    std::string().swap(text);
    response.memory.release();
    links_memory.resize_to(links.links.size() + links.anchors.size());
    // Links resolve against the page's own base, else the address that served the page (after
    // redirects); a base that is refused, or not http or https, is ignored.
    std::string base = response.url;
    if (links.base_href) {
        if (auto named = normalize_url(response.url, *links.base_href))
            base = std::move(named->url);
    }
    auto page = std::make_unique<CrawledPage>(_page_owner(), task, from_queue);
    page->links_memory = std::move(links_memory);
    page->source_url = task.url;
    page->depth = task.depth + 1;
    page->content_type = std::move(response.content_type);
    page->details = std::move(details);
    page->set_visit(true, response.status);
    const ResolvedLinks resolved =
        resolve_links(links, {base, task.normalized_url, _root_domain, _options.external,
                              _record.id() != 0 ? &page->references : nullptr,
                              [this](const std::string& normalized_url, std::string login) {
                                  _fetcher.remember_login(normalized_url, std::move(login));
                              }});
    if (_record.id() != 0) {
        page->anchors = std::move(links.anchors);
        page->record_page_history(_record.id());
    }
    _submit(std::move(page), resolved.found, false);
    return true;
}

void SpiderEngine::enqueue(const std::string& url, const std::string& normalized_url,
                           const std::string& source_url, std::string_view link_type, int depth)
{
    auto page = std::make_unique<CrawledPage>(_page_owner(), CrawlTask{}, false);
    page->source_url = source_url;
    page->depth = depth;
    _submit(std::move(page),
            {{url, normalized_url, link_type, is_internal_url(_root_domain, normalized_url)}},
            true);
}

void SpiderEngine::_submit(std::unique_ptr<CrawledPage> page, const std::vector<FoundLink>& found,
                           bool now)
{
    if (!now)
        _writer.wait_for_room();  // before the claim lock, which the writer takes too
    CrawledPage& claiming = *page;
    _claims.claim(claiming, found, [&] {
        if (!now)
            _writer.submit(std::move(page));
    });
    if (!now)
        return;
    _db.store_pages({&page->write});
    const std::exception_ptr error = page->write.error;
    after_store(*page);
    if (error)
        std::rethrow_exception(error);
}

bool SpiderEngine::_store_visit(const CrawlTask& task, bool from_queue, bool ok,
                                std::optional<std::int64_t> status, std::string content_type,
                                std::string error_text, std::optional<VisitDetails> details)
{
    auto page = std::make_unique<CrawledPage>(_page_owner(), task, from_queue);
    page->content_type = std::move(content_type);
    page->error_text = std::move(error_text);
    page->details = std::move(details);
    page->set_visit(ok, status);
    if (page->details && _record.id() != 0)
        page->record_visit_history(_record.id());
    _writer.submit(std::move(page));
    return true;
}

bool SpiderEngine::_record_failure(const CrawlTask& task, const std::string& failure,
                                   bool out_of_descriptors, bool from_queue) noexcept
{
    if (_cancel_transfers.load())
        return false;  // stopped: the request or parse was cut short, and the row stays queued
    // Without a free descriptor a request, or the catalogue's connection, fails whatever the
    // page: no visit took place, so the row stays queued and the log says what happened.
    if (out_of_descriptors || descriptors_exhausted()) {
        log("[error] " + task.url + " :: " + OutOfDescriptors().what() +
            "; the page stays queued, not visited");
        return false;
    }
    bool handed = false;
    try {
        // A message may quote a URL that was never masked, such as a redirect's target.
        std::string error = mask_passwords_in_text(failure);
        log("[error] " + task.url + " :: " + error);
        std::optional<VisitDetails> details;
        if (_record.id() != 0)
            details = VisitDetails{false, std::nullopt, "",           error,       "",
                                   0,     std::nullopt, std::nullopt, std::nullopt};
        auto page = std::make_unique<CrawledPage>(_page_owner(), task, from_queue);
        page->failure_record = true;
        page->error_text = std::move(error);
        page->details = std::move(details);
        page->set_visit(false, std::nullopt);
        if (page->details)
            page->record_visit_history(_record.id());
        _writer.submit(std::move(page));
        handed = true;
    } catch (...) {
        // No memory for the record: the row stays queued.
    }
    return handed;
}

// ---- Once a page is stored ------------------------------------------------------------------

void SpiderEngine::before_store(CrawledPage& page) noexcept
{
    _claims.before_store(page);
}

void SpiderEngine::after_store(CrawledPage& page) noexcept
{
    try {
        _claims.settle(page);
        // What was stored before a write that failed is queued, then the failure recorded.
        _queue_created(page);
        if (page.write.error)
            _write_failed(page);
        if (page.spent)
            _end_early(CutShort::url_budget,
                       "[stop] URL budget of " + std::to_string(_options.max_urls) + " reached");
    } catch (...) {
        // No memory for a log line or a task: the page is stored, the rest is lost.
    }
    if (page.from_queue)
        _q.task_done();
}

void SpiderEngine::_queue_created(const CrawledPage& page)
{
    const LinkDB::PageWrite& write = page.write;
    for (std::size_t i = 0; i < write.links.size(); ++i) {
        if (write.created[i] == 0 || !write.links[i].queued)
            continue;
        _q.put(CrawlTask{std::string(write.links[i].url),
                         std::string(write.links[i].normalized_url), page.depth, write.created[i]});
        log("[queue] " + std::string(write.links[i].url));
    }
}

void SpiderEngine::_write_failed(const CrawledPage& page)
{
    _record.write_failed(page.write.error);
    if (!page.write.visit)
        return;
    std::string message = "Unknown error";
    try {
        std::rethrow_exception(page.write.error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    if (page.failure_record)
        // The catalogue cannot be written: say so; the task still counts as done.
        log("[error] " + page.task.url + " :: " + mask_passwords_in_text(message));
    else
        _record_failure(page.task, message, false, false);
}

}  // namespace sitelark
