#include "crawler/SpiderEngine.h"

#include "catalogue/LinkDB.h"
#include "crawler/BodyText.h"
#include "crawler/ProcessLimits.h"
#include "text/Text.h"
#include "urls/HtmlLinks.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sitelark {
namespace {

constexpr auto TASK_WAIT = std::chrono::milliseconds(500);
constexpr auto WORKER_JOIN_WAIT = std::chrono::milliseconds(200);
/// The error_text of a page that robots.txt keeps the crawl from.
constexpr std::string_view ROBOTS_REFUSAL = "Disallowed by robots.txt";
/// Distinct logins kept for one crawl; links with further ones are still catalogued and fetched,
/// with the user information they show. Bounds what a page full of such links can hold.
constexpr std::size_t MAX_LOGINS = 1000;

/// Masks the password of a link as it enters the crawl, in its full and its normalized URL.
/// Returns the real user information that the mask hides, or "" when there was no password.
std::string hide_password(NormalizedUrl& link)
{
    const auto info = find_user_info(link.url);
    if (!info)
        return {};
    std::string masked = mask_password(link.url);
    if (masked == link.url)
        return {};
    std::string login = link.url.substr(info->begin, info->size);
    link.url = std::move(masked);
    link.normalized_url = mask_password(link.normalized_url);
    return login;
}

/// The fragment a link carries (after its first "#"), without surrounding white space, tabs or
/// line breaks; "" for none.
std::string fragment_of(std::string_view link)
{
    const std::size_t hash = link.find('#');
    if (hash == std::string_view::npos)
        return {};
    std::string fragment;
    for (const char c : trim_unicode_space(link.substr(hash + 1)))
        if (c != '\t' && c != '\n' && c != '\r')
            fragment.push_back(c);
    return fragment;
}

/// "scheme://netloc" of a normalized URL: whom a login may be sent to.
std::string origin_of(const std::string& normalized_url)
{
    const std::size_t netloc = normalized_url.find("://");
    const std::size_t path =
        netloc == std::string::npos ? netloc : normalized_url.find('/', netloc + 3);
    return normalized_url.substr(0, path);
}

}  // namespace

PageMemory PageMemory::of(std::size_t body_bytes, std::size_t parse_bytes,
                          std::size_t parses_at_once)
{
    return {std::make_shared<MemoryBudget>(body_bytes, false),
            std::make_shared<MemoryBudget>(parse_bytes, true, parses_at_once)};
}

PageMemory PageMemory::process()
{
    static const PageMemory memory =
        of(BODY_MEMORY, PARSE_MEMORY, 2 * std::max(1U, std::thread::hardware_concurrency()));
    return memory;
}

namespace {

CrawlOptions window_options(bool follow_external, int worker_count, int max_depth)
{
    CrawlOptions options;
    options.external = follow_external ? ExternalLinks::follow : ExternalLinks::ignore;
    options.workers = worker_count;
    options.max_depth = max_depth;
    return options;
}

}  // namespace

SpiderEngine::SpiderEngine(LinkDB& db, std::string root_url, bool follow_external, int worker_count,
                           int max_depth, UiCallback ui_callback, PageMemory memory)
    : SpiderEngine(db, std::move(root_url),
                   window_options(follow_external, worker_count, max_depth), std::move(ui_callback),
                   std::move(memory))
{
}

SpiderEngine::SpiderEngine(LinkDB& db, std::string root_url, CrawlOptions options,
                           UiCallback ui_callback, PageMemory memory)
    : _db(db),
      _seed(std::move(root_url)),
      _root_url(mask_password(_seed)),
      _options(std::move(options)),
      _follow_external(_options.external == ExternalLinks::follow),
      _worker_count(_options.workers < 1 ? 1 : _options.workers),
      _max_depth(_options.max_depth),
      _ui_callback(std::move(ui_callback)),
      _memory(std::move(memory)),
      _politeness(_options, [this](const std::string& message) { log(message); })
{
    _options.workers = _worker_count;
    try {
        _scope = UrlScope(_options.include, _options.exclude);
    } catch (const PatternError& e) {
        _scope_error = e.what();  // start() refuses the crawl
    }
    // A seed that cannot be split has no network location; start() then refuses it.
    if (auto parts = split_url(_root_url))
        _root_domain = fold_lower(parts->netloc);
}

SpiderEngine::~SpiderEngine()
{
    _timer.join();
    _stop_event.store(true);
    _cancel_transfers.store(true);
    _politeness.stop();
    _q.close();
    for (Worker& w : _threads)
        if (w.thread.joinable())
            w.thread.join();
    _writer.close();
}

void SpiderEngine::log(const std::string& message) const noexcept
{
    if (!_ui_callback)
        return;
    try {
        _ui_callback(message);
    } catch (...) {
        // A failing log sink must not end a worker; the message is lost.
    }
}

// A crawled page's writes, with the data their views point to, and what the crawl does once
// they are stored.
struct SpiderEngine::PageDone final : PageJob {
    PageDone(SpiderEngine& crawl, CrawlTask page, bool queued)
        : engine(crawl),
          task(std::move(page)),
          from_queue(queued)
    {
    }
    void stored() noexcept override { engine._page_stored(*this); }

    /// Makes the write record the visit of the task's row, with content_type and error_text.
    void set_visit(bool ok, std::optional<std::int64_t> status)
    {
        _visit = {task.normalized_url, ok, status, content_type, error_text};
        write.visit = &_visit;
    }

    SpiderEngine& engine;
    CrawlTask task;               // the page; empty for the seed, which is no visit
    bool from_queue;              // the writer reports the task done
    bool failure_record = false;  // a failed visit's record: its own failure is only logged
    std::string source_url;       // of the links
    int depth = 0;                // of the links
    std::string content_type;
    std::string error_text;
    std::optional<VisitDetails> details;
    std::vector<NormalizedUrl> urls;  // the links' URLs and
    std::vector<UrlParts> parts;      // columns, behind the views of write.links
    std::vector<PageReference> references;
    std::vector<std::size_t> unresolved;  // references whose target row the crawl did not know
    std::vector<std::string> anchors;
    bool spent = false;  // a link was left out because the URL budget ran out

private:
    LinkDB::Visit _visit;
};

void SpiderEngine::enqueue(const std::string& url, const std::string& normalized_url,
                           const std::string& source_url, std::string_view link_type, int depth)
{
    auto page = std::make_unique<PageDone>(*this, CrawlTask{}, false);
    page->source_url = source_url;
    page->depth = depth;
    _submit(std::move(page),
            {{url, normalized_url, link_type, is_internal_url(_root_domain, normalized_url)}},
            true);
}

void SpiderEngine::_submit(std::unique_ptr<PageDone> page, const std::vector<FoundLink>& found,
                           bool now)
{
    const int depth = page->depth;
    const bool catalogue_links = depth <= _max_depth;
    // The row of each link, as far as this crawl knows: -1 when the crawl has not met it.
    std::vector<std::int64_t> ids(found.size(), -1);
    std::vector<char> in_catalogue(found.size(), 0);
    if (catalogue_links || !page->references.empty()) {
        {
            const auto lock = _seen.lock();
            for (std::size_t i = 0; i < found.size(); ++i)
                if (const std::int64_t* id = _seen.find(found[i].normalized_url))
                    ids[i] = *id;
        }
        // The catalogue is asked about the links met for the first time only, in one look-up
        // without the write lock, when it may hold rows of earlier crawls.
        std::vector<LinkDB::LinkKey> keys;
        std::vector<std::size_t> asked;
        for (std::size_t i = 0; i < found.size() && !_catalogue_was_empty; ++i)
            if (ids[i] < 0) {
                keys.push_back({found[i].url, found[i].normalized_url});
                asked.push_back(i);
            }
        const std::vector<LinkDB::Found> stored = _db.stored_already(keys);
        for (std::size_t k = 0; k < asked.size(); ++k)
            if (stored[k].stored) {
                in_catalogue[asked[k]] = 1;
                ids[asked[k]] = stored[k].id;
            }
        if (!page->references.empty()) {
            std::unordered_map<std::string_view, std::int64_t> known;
            for (std::size_t i = 0; i < found.size(); ++i)
                if (ids[i] > 0)
                    known.emplace(found[i].normalized_url, ids[i]);
            for (std::size_t r = 0; r < page->references.size(); ++r) {
                PageReference& reference = page->references[r];
                if (const auto id = known.find(reference.target); id != known.end())
                    reference.target_id = id->second;
                else if (reference.target != page->task.normalized_url)
                    page->unresolved.push_back(r);
            }
        }
    }
    // The links this page may catalogue: met for the first time, in scope and not too deep.
    std::vector<std::size_t> candidates;
    std::vector<char> fetched;
    if (catalogue_links) {
        const bool seed = depth == 0;
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (ids[i] >= 0 || (!seed && _scope.excluded(found[i].normalized_url)))
                continue;
            candidates.push_back(i);
            fetched.push_back((seed || _scope.included(found[i].normalized_url))
                                  ? found[i].internal || _options.external != ExternalLinks::ignore
                                  : _options.external == ExternalLinks::check);
        }
    }
    // Everything is built before the lock below, so that it is held for the claims alone.
    page->urls.reserve(candidates.size());
    page->parts.reserve(candidates.size());
    std::vector<LinkDB::NewLink> links;
    links.reserve(candidates.size());
    std::vector<std::string> claims;  // the keys SeenLinks keeps
    claims.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const FoundLink& f = found[candidates[c]];
        const NormalizedUrl& u = page->urls.emplace_back(
            NormalizedUrl{std::string(f.url), std::string(f.normalized_url)});
        const UrlParts& p = page->parts.emplace_back(parse_parts(u.url));
        // A row this crawl will queue is stored queued at once: one write, not two.
        links.push_back({u.url, u.normalized_url, page->source_url, _root_url, p.netloc, p.scheme,
                         p.path, p.query, p.fragment, f.link_type, f.internal, depth,
                         fetched[c] != 0 && _queue_links});
        claims.emplace_back(u.normalized_url);
    }
    std::vector<std::pair<std::string, std::int64_t>> known;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (in_catalogue[i])
            known.emplace_back(found[i].normalized_url, ids[i]);
    {
        // Claimed and handed to the writer under one lock: a page that meets a link claimed by
        // another page is stored after that page, so its reference finds the link's row.
        const auto lock = _seen.lock();
        for (auto& [key, id] : known)
            _seen.add(std::move(key), id);
        std::size_t kept = 0;
        for (std::size_t c = 0; c < links.size(); ++c) {
            if (!_seen.add(std::move(claims[c]), 0))
                continue;  // claimed by another page meanwhile
            if (_options.max_urls > 0) {
                if (_catalogued >= _options.max_urls) {
                    _seen.forget(links[c].normalized_url);
                    page->spent = true;
                    break;
                }
                ++_catalogued;
            }
            links[kept++] = links[c];
        }
        links.resize(kept);
        page->write.links = std::move(links);
        if (!now) {
            _writer.submit(std::move(page));
            return;
        }
    }
    _db.store_pages({&page->write});
    const std::exception_ptr error = page->write.error;
    _page_stored(*page);
    if (error)
        std::rethrow_exception(error);
}

void SpiderEngine::_page_stored(PageDone& page) noexcept
{
    const LinkDB::PageWrite& write = page.write;
    try {
        {
            const auto lock = _seen.lock();
            for (std::size_t i = 0; i < write.links.size(); ++i) {
                if (write.created[i] != 0) {
                    if (std::int64_t* id = _seen.find(write.links[i].normalized_url))
                        *id = write.created[i];
                } else if (write.error) {
                    // Not stored: another page may claim the link again.
                    _seen.forget(write.links[i].normalized_url);
                    if (_options.max_urls > 0)
                        --_catalogued;
                }
            }
        }
        // What was stored before a write that failed is queued, then the failure recorded.
        for (std::size_t i = 0; i < write.links.size(); ++i) {
            if (write.created[i] == 0 || !write.links[i].queued)
                continue;
            _q.put(CrawlTask{std::string(write.links[i].url),
                             std::string(write.links[i].normalized_url), page.depth});
            log("[queue] " + std::string(write.links[i].url));
        }
        if (write.error && write.visit) {
            std::string message = "Unknown error";
            try {
                std::rethrow_exception(write.error);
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
        if (page.spent)
            _end_early("[stop] URL budget of " + std::to_string(_options.max_urls) + " reached");
    } catch (...) {
        // No memory for a log line or a task: the page is stored, the rest is lost.
    }
    if (page.from_queue)
        _q.task_done();
}

void SpiderEngine::_open_session()
{
    if (!_scope_error.empty())
        throw CrawlError(_scope_error);
    HttpSettings settings;
    settings.body_memory = _memory.bodies;
    settings.user_agent = _options.user_agent;
    _session = std::make_shared<HttpClient>(std::move(settings), &_cancel_transfers);
    _politeness.open(_memory.bodies, &_cancel_transfers);
}

void SpiderEngine::_begin_crawl(std::string_view kind, std::optional<std::int64_t> continues)
{
    // A catalogue empty at the start holds only what this crawl writes, and the crawl knows
    // every link it claimed: it need not ask the catalogue about any link.
    try {
        _catalogue_was_empty = _db.empty();
    } catch (const std::exception&) {
        _catalogue_was_empty = false;  // the look-ups will fail and say why
    }
    if (_db.read_only())
        return;  // nothing can be recorded; the crawl itself fails as it always did
    try {
        _crawl_id =
            _history.begin_crawl({std::string(kind), continues, _root_url, to_json(_options)});
    } catch (const std::exception& e) {
        log("[error] crawl history: " + mask_passwords_in_text(e.what()));
    }
}

void SpiderEngine::_end_crawl(std::string_view outcome, std::string_view error_text) noexcept
{
    if (_crawl_id == 0 || _ended)
        return;
    _ended = true;
    try {
        _history.end_crawl(_crawl_id, outcome, mask_passwords_in_text(error_text),
                           _pages_fetched.load(), _db.counts());
    } catch (const std::exception& e) {
        log("[error] crawl history: " + mask_passwords_in_text(e.what()));
    } catch (...) {
    }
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

bool SpiderEngine::_store_visit(const CrawlTask& task, bool from_queue, bool ok,
                                std::optional<std::int64_t> status, std::string content_type,
                                std::string error_text, std::optional<VisitDetails> details)
{
    auto page = std::make_unique<PageDone>(*this, task, from_queue);
    page->content_type = std::move(content_type);
    page->error_text = std::move(error_text);
    page->details = std::move(details);
    page->set_visit(ok, status);
    if (page->details && _crawl_id != 0)
        page->write.also = [this, done = page.get()](Connection& db) {
            History::write_visit(db, _crawl_id, done->task.normalized_url, *done->details);
        };
    _writer.submit(std::move(page));
    return true;
}

NormalizedUrl SpiderEngine::_open_with_seed()
{
    _open_session();
    auto seed = normalize_url(_seed, _seed);
    if (!seed)
        throw CrawlError("Invalid root URL");
    if (std::string login = hide_password(*seed); !login.empty())
        _remember_login(seed->normalized_url, std::move(login));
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
        // Read before the seed is catalogued: a seed queued now is queued by enqueue only.
        std::vector<PendingLink> pending = _history.pending_links();
        enqueue(seed.url, seed.normalized_url, "seed", "seed", 0);
        for (PendingLink& link : pending) {
            log("[queue] " + link.url);
            _q.put(CrawlTask{std::move(link.url), std::move(link.normalized_url),
                             static_cast<int>(link.depth)});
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
    _queue_links = false;
    _starting([&] {
        _open_session();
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
            _end_early("[stop] time limit of " + std::to_string(_options.time_limit.count()) +
                       " s reached");
        });
    _threads.reserve(static_cast<std::size_t>(_worker_count));
    for (int n = 1; n <= _worker_count; ++n) {
        std::promise<void> done;
        Worker w;
        w.done = done.get_future();
        w.thread = std::thread(&SpiderEngine::_run_worker, this, n, _session, std::move(done));
        _threads.push_back(std::move(w));
    }
}

void SpiderEngine::stop()
{
    _stop_event.store(true);
    _stopped.store(true);
    // Requests in flight end now rather than at their time limit, so that a stopped crawl gives
    // back its connections before the next one starts; their rows stay queued.
    _cancel_transfers.store(true);
    _politeness.stop();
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
    _session.reset();
    _end_crawl(_stopped.load() ? "stopped" : "finished", "");
}

void SpiderEngine::_run_worker(int number, std::shared_ptr<HttpClient> session,
                               std::promise<void> done) noexcept
{
    const std::string name = "Spider-" + std::to_string(number);
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
        // The worker's handle is closed when _work returns, before the worker reports done.
        _work(std::move(session));
    } catch (...) {
        // _work lets nothing escape but std::bad_alloc from the queue; the thread ends.
    }
    done.set_value();
}

void SpiderEngine::worker()
{
    _work(_session);
}

void SpiderEngine::_work(std::shared_ptr<HttpClient> session)
{
    WorkerHandle http{std::move(session), nullptr};
    while (!_stop_event.load()) {
        std::optional<CrawlTask> task = _q.get(TASK_WAIT);
        if (!task) {
            if (_stop_event.load())
                return;
            continue;
        }
        // A page handed to the writer is reported done once it is stored, after the links it
        // found were queued: the queue runs dry only when nothing more can come.
        if (!_process_task(*task, http, true))
            _q.task_done();
    }
}

HttpClient::Handle& SpiderEngine::WorkerHandle::open()
{
    if (!handle) {
        if (!session)
            throw HttpError(-1, "The HTTP client is not open");
        handle = session->open_handle();
    }
    return *handle;
}

void SpiderEngine::_remember_login(const std::string& normalized_url, std::string login)
{
    std::string origin = origin_of(normalized_url);
    std::lock_guard lock(_logins_mutex);
    if (_logins.size() < MAX_LOGINS)
        _logins.try_emplace(std::move(origin), std::move(login));
}

std::string SpiderEngine::_login_for(const CrawlTask& task) const
{
    if (!find_user_info(task.url))
        return {};
    const std::string origin = origin_of(task.normalized_url);
    std::lock_guard lock(_logins_mutex);
    const auto found = _logins.find(origin);
    return found == _logins.end() ? std::string() : found->second;
}

HttpResponse SpiderEngine::_fetch(const CrawlTask& task, WorkerHandle& http)
{
    const std::string& url = task.url;
    const BodyFilter want_body = [this, &url](std::string_view content_type,
                                              std::string_view page_url) {
        return is_html_like(content_type, url) && _reads_links_of(page_url);
    };
    const std::string login = _login_for(task);
    const double timeout = std::chrono::duration<double>(_options.stall_limit).count();
    auto response =
        _politeness.request(url, [&] { return http.open().get(url, timeout, want_body, login); });
    if (!response)
        throw HttpError(-1, "Request cancelled");
    return std::move(*response);
}

bool SpiderEngine::_reads_links_of(std::string_view page_url) const
{
    // A page belongs to the network location that served it, not to the one that redirected
    // there; an address that cannot be normalized gives no base for the links either.
    const auto page = normalize_url(page_url, page_url);
    return page && (_follow_external || is_internal_url(_root_domain, page->normalized_url)) &&
           (page->normalized_url == _seed_key || _scope.included(page->normalized_url));
}

void SpiderEngine::process_task(const CrawlTask& task)
{
    WorkerHandle http{_session, nullptr};
    _process_task(task, http, false);
    _writer.flush();
}

bool SpiderEngine::_process_task(const CrawlTask& task, WorkerHandle& http, bool from_queue)
{
    if (_stop_event.load())
        return false;
    try {
        if (_options.obey_robots) {
            const auto verdict = _politeness.robots_verdict(task.url);
            if (verdict == Politeness::Verdict::stopped || _stop_event.load())
                return false;
            if (verdict == Politeness::Verdict::disallowed) {
                log("[robots] " + task.url + " :: " + std::string(ROBOTS_REFUSAL));
                return _store_visit(task, from_queue, false, std::nullopt, "",
                                    std::string(ROBOTS_REFUSAL), std::nullopt);
            }
        }
        HttpResponse response = _fetch(task, http);
        if (_stop_event.load())
            return false;
        _pages_fetched.fetch_add(1);
        // The visit is written with what the page holds, in one write: its row, its details in
        // the history, and when its links are read, the links new to the catalogue and the
        // page's references. A page fetched as a Stop comes is still stored whole, so that a
        // resume finds every link of every page it does not fetch again.
        std::optional<VisitDetails> details;
        if (_crawl_id != 0)
            details = VisitDetails{true,
                                   response.status,
                                   response.content_type,
                                   "",
                                   response.url,
                                   response.redirects,
                                   response.first_status,
                                   response.response_ms,
                                   response.body_bytes};
        log("[" + std::to_string(response.status) + "] " + task.url);
        const auto visit_only = [&] {
            return _store_visit(task, from_queue, true, response.status, response.content_type, "",
                                std::move(details));
        };
        if (!is_html_like(response.content_type, task.url) || !_reads_links_of(response.url))
            return visit_only();
        std::string text;
        try {
            text = body_to_text(response.body, response.content_type);
        } catch (const std::exception&) {
            return visit_only();  // no text: the visit alone
        }
        response.body = std::string();
        if (response.memory.bytes() > 0)
            response.memory.resize_to(text.size());
        PageLinks page = _extract_links(text);
        std::string().swap(text);
        response.memory.release();
        // Links resolve against the page's own base, else the address that served the page
        // (after redirects); a base that is refused, or not http or https, is ignored.
        std::string base = response.url;
        if (page.base_href) {
            if (auto named = normalize_url(response.url, *page.base_href))
                base = std::move(named->url);
        }
        auto done = std::make_unique<PageDone>(*this, task, from_queue);
        done->source_url = task.url;
        done->depth = task.depth + 1;
        done->content_type = std::move(response.content_type);
        done->details = std::move(details);
        done->set_visit(true, response.status);
        // A link met again on the same page would only be refused by the catalogue again.
        std::unordered_set<std::string> handled;
        // The page's references for the history, each distinct (target, kind, fragment) once.
        std::unordered_set<std::string> referenced;
        const auto refer = [&](const std::string& target, std::string_view kind,
                               std::string fragment) {
            if (_crawl_id == 0)
                return;
            std::string key = target;
            key.append(1, '\0').append(kind).append(1, '\0').append(fragment);
            if (referenced.insert(std::move(key)).second)
                done->references.push_back({target, std::string(kind), std::move(fragment)});
        };
        std::vector<NormalizedUrl> targets;
        std::vector<FoundLink> found;
        targets.reserve(page.links.size());
        found.reserve(page.links.size());
        for (const DiscoveredLink& link : page.links) {
            auto normalized = normalize_url(base, link.url);
            if (!normalized) {
                // A link to a place on the page itself is no link to catalogue, but its
                // fragment must be declared by the page.
                if (const auto own = trim_unicode_space(link.url); own.starts_with('#'))
                    refer(task.normalized_url, link.link_type, fragment_of(own));
                continue;
            }
            std::string login = hide_password(*normalized);
            refer(normalized->normalized_url, link.link_type, fragment_of(link.url));
            if (!handled.insert(normalized->normalized_url).second)
                continue;
            const bool internal = is_internal_url(_root_domain, normalized->normalized_url);
            if (!internal && _options.external == ExternalLinks::ignore)
                continue;
            if (!login.empty())
                _remember_login(normalized->normalized_url, std::move(login));
            const NormalizedUrl& t = targets.emplace_back(std::move(*normalized));
            found.push_back({t.url, t.normalized_url, link.link_type, internal});
        }
        if (_crawl_id != 0) {
            done->anchors = std::move(page.anchors);
            done->write.also = [this, p = done.get()](Connection& db) {
                // The targets this page's own write created have their rows now. The write may
                // run more than once: the ids are looked up anew each time.
                for (const std::size_t r : p->unresolved) {
                    PageReference& reference = p->references[r];
                    reference.target_id = 0;
                    for (std::size_t i = 0; i < p->write.links.size(); ++i)
                        if (p->write.created[i] != 0 &&
                            p->write.links[i].normalized_url == reference.target) {
                            reference.target_id = p->write.created[i];
                            break;
                        }
                }
                History::write_page(db, _crawl_id, p->task.normalized_url, &*p->details,
                                    p->references, p->anchors);
            };
        }
        _submit(std::move(done), found, false);
        return true;
    } catch (const OutOfDescriptors& e) {
        return _record_failure(task, e.what(), true, from_queue);
    } catch (const std::exception& e) {
        return _record_failure(task, e.what(), false, from_queue);
    } catch (...) {
        return _record_failure(task, "Unknown error", false, from_queue);
    }
}

PageLinks SpiderEngine::_extract_links(const std::string& text)
{
    HtmlParseLimits limits;
    limits.cancel = &_cancel_transfers;
    const std::size_t need = html_parse_memory(text.size(), limits);
    MemoryBudget::Lease lease;
    if (_memory.parsing) {
        lease = _memory.parsing->lease();
        const auto grant =
            lease.grow_to(need, std::chrono::steady_clock::time_point::max(), &_cancel_transfers);
        if (grant == MemoryBudget::Grant::too_large)
            throw HtmlError("HTML page of " + std::to_string(text.size()) + " bytes may need " +
                            std::to_string(need >> 20) + " MiB to parse, more than the " +
                            std::to_string(_memory.parsing->capacity() >> 20) +
                            " MiB set aside for parsing; refused");
        if (grant != MemoryBudget::Grant::granted)
            throw HtmlError("Parse cancelled");
    }
    return extract_page_links(text, limits);
}

void SpiderEngine::_end_early(const std::string& why) noexcept
{
    if (_ended_early.exchange(true))
        return;
    log(why);
    stop();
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
        if (_crawl_id != 0)
            details = VisitDetails{false, std::nullopt, "",           error,       "",
                                   0,     std::nullopt, std::nullopt, std::nullopt};
        auto page = std::make_unique<PageDone>(*this, task, from_queue);
        page->failure_record = true;
        page->error_text = std::move(error);
        page->details = std::move(details);
        page->set_visit(false, std::nullopt);
        if (page->details)
            page->write.also = [this, done = page.get()](Connection& db) {
                History::write_visit(db, _crawl_id, done->task.normalized_url, *done->details);
            };
        _writer.submit(std::move(page));
        handed = true;
    } catch (...) {
        // No memory for the record: the row stays queued.
    }
    return handed;
}

}  // namespace sitelark
