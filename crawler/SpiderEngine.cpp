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
#include <unordered_set>
#include <utility>

namespace sitelark {
namespace {

constexpr auto TASK_WAIT = std::chrono::milliseconds(500);
constexpr auto WORKER_JOIN_WAIT = std::chrono::milliseconds(200);
constexpr double PAGE_TIMEOUT = 3.0;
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
      _memory(std::move(memory))
{
    _options.workers = _worker_count;
    // A seed that cannot be split has no network location; start() then refuses it.
    if (auto parts = split_url(_root_url))
        _root_domain = fold_lower(parts->netloc);
}

SpiderEngine::~SpiderEngine()
{
    _stop_event.store(true);
    _cancel_transfers.store(true);
    _q.close();
    for (Worker& w : _threads)
        if (w.thread.joinable())
            w.thread.join();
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

void SpiderEngine::enqueue(const std::string& url, const std::string& normalized_url,
                           const std::string& source_url, std::string_view link_type, int depth)
{
    _enqueue(url, normalized_url, source_url, link_type, depth,
             is_internal_url(_root_domain, normalized_url));
}

void SpiderEngine::_enqueue(const std::string& url, const std::string& normalized_url,
                            const std::string& source_url, std::string_view link_type, int depth,
                            bool internal)
{
    if (depth > _max_depth)
        return;
    const UrlParts parts = parse_parts(url);
    // A row this crawl will queue is stored queued at once: one write, not two.
    const bool queue = internal || _follow_external;
    const bool created =
        queue ? _db.insert_link_queued(url, normalized_url, source_url, _root_url, parts.netloc,
                                       parts.scheme, parts.path, parts.query, parts.fragment,
                                       link_type, internal, depth)
              : _db.insert_link(url, normalized_url, source_url, _root_url, parts.netloc,
                                parts.scheme, parts.path, parts.query, parts.fragment, link_type,
                                internal, depth);
    if (!created || !queue)
        return;
    _q.put(CrawlTask{url, normalized_url, depth});
    log("[queue] " + url);
}

void SpiderEngine::start()
{
    HttpSettings settings;
    settings.body_memory = _memory.bodies;
    _session = std::make_shared<HttpClient>(std::move(settings), &_cancel_transfers);
    auto seed = normalize_url(_seed, _seed);
    if (!seed)
        throw CrawlError("Invalid root URL");
    if (std::string login = hide_password(*seed); !login.empty())
        _remember_login(seed->normalized_url, std::move(login));
    enqueue(seed->url, seed->normalized_url, "seed", "seed", 0);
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
    // Requests in flight end now rather than at their time limit, so that a stopped crawl gives
    // back its connections before the next one starts; their rows stay queued.
    _cancel_transfers.store(true);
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
    // Workers still busy hold their own reference; the client ends with the last of them.
    _session.reset();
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
        _process_task(*task, http);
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
    return http.open().get(url, PAGE_TIMEOUT, want_body, login);
}

bool SpiderEngine::_reads_links_of(std::string_view page_url) const
{
    // A page belongs to the network location that served it, not to the one that redirected
    // there; an address that cannot be normalized gives no base for the links either.
    const auto page = normalize_url(page_url, page_url);
    return page && (_follow_external || is_internal_url(_root_domain, page->normalized_url));
}

void SpiderEngine::process_task(const CrawlTask& task)
{
    WorkerHandle http{_session, nullptr};
    _process_task(task, http);
}

void SpiderEngine::_process_task(const CrawlTask& task, WorkerHandle& http)
{
    if (_stop_event.load())
        return;
    try {
        HttpResponse response = _fetch(task, http);
        if (_stop_event.load())
            return;
        _db.update_visit(task.normalized_url, true, response.status, response.content_type, "");
        log("[" + std::to_string(response.status) + "] " + task.url);
        if (!is_html_like(response.content_type, task.url) || !_reads_links_of(response.url))
            return;
        std::string text;
        try {
            text = body_to_text(response.body, response.content_type);
        } catch (const std::exception&) {
            return;  // no text: the visit stays recorded as it is
        }
        response.body = std::string();
        if (response.memory.bytes() > 0)
            response.memory.resize_to(text.size());
        if (_stop_event.load())
            return;
        const PageLinks page = _extract_links(text);
        std::string().swap(text);
        response.memory.release();
        // Links resolve against the page's own base, else the address that served the page
        // (after redirects); a base that is refused, or not http or https, is ignored.
        std::string base = response.url;
        if (page.base_href) {
            if (auto named = normalize_url(response.url, *page.base_href))
                base = std::move(named->url);
        }
        // A link met again on the same page would only be refused by the catalogue again.
        std::unordered_set<std::string> handled;
        struct Found {
            NormalizedUrl link;
            std::string_view link_type;
            bool internal;
        };
        std::vector<Found> found;
        found.reserve(page.links.size());
        for (const DiscoveredLink& link : page.links) {
            if (_stop_event.load())
                return;
            auto normalized = normalize_url(base, link.url);
            if (!normalized)
                continue;
            std::string login = hide_password(*normalized);
            if (!handled.insert(normalized->normalized_url).second)
                continue;
            const bool internal = is_internal_url(_root_domain, normalized->normalized_url);
            if (!internal && !_follow_external)
                continue;
            if (!login.empty())
                _remember_login(normalized->normalized_url, std::move(login));
            found.push_back({std::move(*normalized), link.link_type, internal});
        }
        if (task.depth + 1 > _max_depth)
            return;
        // Most links of a page are stored already: one look-up for all of them, without the
        // write lock, leaves only the others to insert.
        std::vector<LinkDB::LinkKey> keys;
        keys.reserve(found.size());
        for (const Found& f : found)
            keys.push_back({f.link.url, f.link.normalized_url});
        const std::vector<bool> stored = _db.stored_already(keys);
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (_stop_event.load())
                return;
            if (!stored[i])
                _enqueue(found[i].link.url, found[i].link.normalized_url, task.url,
                         found[i].link_type, task.depth + 1, found[i].internal);
        }
    } catch (const OutOfDescriptors& e) {
        _record_failure(task, e.what(), true);
    } catch (const std::exception& e) {
        _record_failure(task, e.what(), false);
    } catch (...) {
        _record_failure(task, "Unknown error", false);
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

void SpiderEngine::_record_failure(const CrawlTask& task, const std::string& failure,
                                   bool out_of_descriptors) noexcept
{
    if (_cancel_transfers.load())
        return;  // stopped: the request or parse was cut short, and the row stays queued
    // Without a free descriptor a request, or the catalogue's connection, fails whatever the
    // page: no visit took place, so the row stays queued and the log says what happened.
    if (out_of_descriptors || descriptors_exhausted()) {
        log("[error] " + task.url + " :: " + OutOfDescriptors().what() +
            "; the page stays queued, not visited");
        return;
    }
    std::string error;
    try {
        // A message may quote a URL that was never masked, such as a redirect's target.
        error = mask_passwords_in_text(failure);
        _db.update_visit(task.normalized_url, false, std::nullopt, "", error);
    } catch (const std::exception& e) {
        // The catalogue cannot be written: say so; the task still counts as done.
        log("[error] " + task.url + " :: " + mask_passwords_in_text(e.what()));
    } catch (...) {
    }
    log("[error] " + task.url + " :: " + error);
}

}  // namespace sitelark
