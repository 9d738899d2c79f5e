#include "crawler/SpiderEngine.h"

#include "catalogue/LinkDB.h"
#include "crawler/BodyText.h"
#include "crawler/PageDone.h"
#include "crawler/ProcessLimits.h"
#include "crawler/ResponseCache.h"
#include "text/Text.h"
#include "urls/HtmlLinks.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sitelark {
namespace {

constexpr auto TASK_WAIT = std::chrono::milliseconds(500);
constexpr auto WORKER_JOIN_WAIT = std::chrono::milliseconds(200);
/// Distinct logins kept for one crawl; links with further ones are still catalogued and fetched,
/// with the user information they show. Bounds what a page full of such links can hold.
constexpr std::size_t MAX_LOGINS = 1000;
/// Fewer bytes of HTML than any link or fragment target takes: `<a href=x>` is ten, and an
/// element that declares both, `<a id=x href=y>`, takes more than seven for each.
constexpr std::size_t MIN_LINK_BYTES = 6;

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
                          std::size_t parses_at_once, std::size_t parse_shared,
                          std::size_t links_at_once)
{
    // A page's links are leased at once and never grown: waiting in order is safe, and keeps a
    // page of many links from waiting for ever behind pages of few.
    return {std::make_shared<MemoryBudget>(body_bytes, false),
            std::make_shared<MemoryBudget>(parse_bytes, true, parses_at_once, parse_shared),
            std::make_shared<MemoryBudget>(std::max(links_at_once, MAX_PAGE_LINKS), true)};
}

PageMemory PageMemory::process()
{
    static const PageMemory memory =
        of(BODY_MEMORY, PARSE_MEMORY, 2 * std::max(1U, std::thread::hardware_concurrency()),
           PARSE_MEMORY_SHARED, LINKS_IN_PROGRESS);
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

void SpiderEngine::_open_session()
{
    if (!_scope_error.empty())
        throw CrawlError(_scope_error);
    if (!is_header_value(_options.user_agent))
        throw CrawlError(std::string(USER_AGENT_REFUSED));
    HttpSettings settings;
    settings.body_memory = _memory.bodies;
    settings.user_agent = _options.user_agent;
    settings.request = _options.request;
    // Each worker holds at most one connection at a time: with a slot for every worker, none
    // waits for another's, and a healthy page never fails for want of a connection. Each keeps
    // its connection between requests: the crawl holds no more connections for it, and a
    // connection opened for every request would cost a handshake each time and, at hundreds of
    // requests a second, leave the ports in TIME_WAIT.
    const auto workers = static_cast<std::size_t>(_worker_count);
    settings.max_connections = std::max(settings.max_connections, workers);
    settings.max_idle = std::max(settings.max_idle, workers);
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
        _crawl_id = _history.begin_crawl(
            {std::string(kind), continues, _root_url, mask_passwords_in_text(to_json(_options))});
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
        if (_crawl_id != 0)
            _history.record_recheck_targets(_crawl_id, normalized_urls);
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
    // A crawl whose pages could not all be stored ends as failed, with the catalogue's reason.
    if (const std::string failure = catalogue_failure(); !failure.empty())
        _end_crawl("failed", failure);
    _end_crawl(_stopped.load() ? "stopped" : "finished", "");
}

std::string SpiderEngine::catalogue_failure() const
{
    std::lock_guard lock(_failure_mutex);
    return _catalogue_failure;
}

void SpiderEngine::_catalogue_failed(const std::exception_ptr& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& e) {
        try {
            std::lock_guard lock(_failure_mutex);
            if (_catalogue_failure.empty())
                _catalogue_failure = e.what();
        } catch (...) {
        }
    } catch (...) {
        // not the catalogue's failure (no memory): the page's own record says it
    }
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
            throw HttpError(HttpError::CLIENT_FAILURE, "The HTTP client is not open");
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
    if (_options.cache)
        if (auto kept = _options.cache->find(url))
            return std::move(*kept);
    const std::string login = _login_for(task);
    const double timeout = std::chrono::duration<double>(_options.stall_limit).count();
    auto response =
        _politeness.request(url, [&] { return http.open().get(url, timeout, want_body, login); });
    if (!response)
        throw HttpError(HttpError::CLIENT_FAILURE, "Request cancelled");
    // A redirect's target may name a login, the site's own or another user's: from here on the
    // address is stored, logged and resolved against with its password masked, like a link's.
    if (find_user_info(response->url)) {
        if (auto target = normalize_url(response->url, response->url)) {
            if (std::string found = hide_password(*target); !found.empty())
                _remember_login(target->normalized_url, std::move(found));
        }
        response->url = mask_password(response->url);
    }
    if (_options.cache)
        _options.cache->keep(url, *response);
    return std::move(*response);
}

bool SpiderEngine::_reads_links_of(std::string_view page_url) const
{
    // A page belongs to the network location that served it, not to the one that redirected
    // there; an address that cannot be normalized gives no base for the links either.
    auto page = normalize_url(page_url, page_url);
    if (page)
        hide_password(*page);  // the crawl knows its network locations with passwords masked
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
            std::string unreachable;
            const auto verdict = _politeness.robots_verdict(task.url, &unreachable);
            if (verdict == Politeness::Verdict::stopped || _stop_event.load())
                return false;
            if (verdict == Politeness::Verdict::unreachable)
                // robots.txt got no answer: neither will the page; it failed for that reason.
                return _record_failure(task, unreachable, false, from_queue);
            if (verdict == Politeness::Verdict::disallowed) {
                log("[robots] " + task.url + " :: " + std::string(ROBOTS_REFUSAL));
                // Recorded in the history too: a later visit's verdict must not hide behind
                // an earlier one's.
                std::optional<VisitDetails> details;
                if (_crawl_id != 0) {
                    details.emplace();
                    details->error_text = ROBOTS_REFUSAL;
                }
                return _store_visit(task, from_queue, false, std::nullopt, "",
                                    std::string(ROBOTS_REFUSAL), std::move(details));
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
            text = body_into_text(std::move(response.body), response.content_type);
        } catch (const std::exception&) {
            return visit_only();  // no text: the visit alone
        }
        std::string().swap(response.body);
        if (response.memory.bytes() > 0)
            response.memory.resize_to(text.size());
        // Leased for as many links as the text could hold before the parse, so that a worker
        // waiting for room holds its text alone, not its links; cut to what the page holds once
        // they are known, and held until the page is stored (by the page handed to the writer).
        MemoryBudget::Lease links_memory = _lease_links(text.size() / MIN_LINK_BYTES + 1);
        PageLinks page = _extract_links(text);
        std::string().swap(text);
        response.memory.release();
        links_memory.resize_to(page.links.size() + page.anchors.size());
        // Links resolve against the page's own base, else the address that served the page
        // (after redirects); a base that is refused, or not http or https, is ignored.
        std::string base = response.url;
        if (page.base_href) {
            if (auto named = normalize_url(response.url, *page.base_href))
                base = std::move(named->url);
        }
        auto done = std::make_unique<PageDone>(*this, task, from_queue);
        done->links_memory = std::move(links_memory);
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
                // The targets that this page's write, or an earlier page's in the same
                // transaction, created have their rows now (those of earlier transactions were
                // resolved before it began). The write may run more than once: the ids are
                // looked up anew each time.
                for (const std::size_t r : p->unresolved) {
                    PageReference& reference = p->references[r];
                    reference.target_id = p->write.created_row(reference.target);
                }
                History::write_page(db, _crawl_id, p->task.normalized_url, &*p->details,
                                    p->references, p->anchors, p->task.link_id);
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
    limits.max_links = MAX_PAGE_LINKS;
    // The scan reads most pages in a small part of what the tree parser may take, so only a
    // page it hands on leases the tree's bound, and many scans run in the memory of one tree.
    {
        MemoryBudget::Lease lease = _lease_parse(scan_memory(text.size()), text);
        if (std::optional<PageLinks> page = extract_page_links_by_scan(text, limits))
            return std::move(*page);
    }
    // The scan's lease is given back first: a lease of the parse budget never grows while it
    // holds bytes, since the grows wait in order and one behind this could wait for ever.
    MemoryBudget::Lease lease = _lease_parse(html_parse_memory(text.size(), limits), text);
    return extract_page_links_by_tree(text, limits);
}

MemoryBudget::Lease SpiderEngine::_lease_parse(std::size_t need, const std::string& text)
{
    if (!_memory.parsing)
        return {};
    MemoryBudget::Lease lease = _memory.parsing->lease();
    const auto grant =
        lease.grow_to(need, std::chrono::steady_clock::time_point::max(), &_cancel_transfers);
    if (grant == MemoryBudget::Grant::too_large)
        throw HtmlError("HTML page of " + std::to_string(text.size()) + " bytes may need " +
                        std::to_string(need >> 20) + " MiB to parse, more than the " +
                        std::to_string(_memory.parsing->capacity() >> 20) +
                        " MiB set aside for parsing; refused");
    if (grant != MemoryBudget::Grant::granted)
        throw HtmlError("Parse cancelled");
    return lease;
}

MemoryBudget::Lease SpiderEngine::_lease_links(std::size_t count)
{
    if (!_memory.links)
        return {};
    MemoryBudget::Lease lease = _memory.links->lease();
    // Within the capacity: the parse refused pages of more links.
    const auto grant =
        lease.grow_to(std::min(count, _memory.links->capacity()),
                      std::chrono::steady_clock::time_point::max(), &_cancel_transfers);
    if (grant != MemoryBudget::Grant::granted)
        throw HtmlError("Parse cancelled");
    return lease;
}

void SpiderEngine::_end_early(CutShort by, const std::string& why) noexcept
{
    if (_ended_early.exchange(true))
        return;
    _cut_short.store(by);
    log(why);
    stop();
}

}  // namespace sitelark
