#include "crawler/PageHandler.h"

#include "catalogue/LinkDB.h"
#include "crawler/BodyText.h"
#include "crawler/ProcessLimits.h"
#include "crawler/ResolveLinks.h"
#include "urls/HtmlLinks.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <exception>
#include <string>
#include <utility>

namespace sitelark {
namespace {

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

PageHandler::PageHandler(Parts parts)
    : _db(parts.db),
      _options(parts.options),
      _scope(parts.scope),
      _root_domain(parts.root_domain),
      _seed_key(parts.seed_key),
      _q(parts.queue),
      _stop_event(parts.stop_event),
      _cancel_transfers(parts.cancel_transfers),
      _log(parts.log),
      _record(parts.record),
      _fetcher(parts.fetcher),
      _parser(parts.parser),
      _claims(parts.claims),
      _writer(parts.writer),
      _url_budget_spent(std::move(parts.url_budget_spent))
{
}

// ---- The road of one page -----------------------------------------------------------------

bool PageHandler::handle(const CrawlTask& task, PageFetcher::Handle& http, bool from_queue)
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
        _log("[" + std::to_string(response.status) + "] " + task.url);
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

std::optional<bool> PageHandler::_robots_refusal(const CrawlTask& task, bool from_queue)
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
    _log("[robots] " + task.url + " :: " + std::string(ROBOTS_REFUSAL));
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

bool PageHandler::_reads_links_of(std::string_view page_url) const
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

bool PageHandler::_store_response(const CrawlTask& task, HttpResponse response, bool from_queue)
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

void PageHandler::enqueue(const std::string& url, const std::string& normalized_url,
                          const std::string& source_url, std::string_view link_type, int depth)
{
    auto page = std::make_unique<CrawledPage>(_page_owner(), CrawlTask{}, false);
    page->source_url = source_url;
    page->depth = depth;
    _submit(std::move(page),
            {{url, normalized_url, link_type, is_internal_url(_root_domain, normalized_url)}},
            true);
}

void PageHandler::_submit(std::unique_ptr<CrawledPage> page, const std::vector<FoundLink>& found,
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

bool PageHandler::_store_visit(const CrawlTask& task, bool from_queue, bool ok,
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

bool PageHandler::_record_failure(const CrawlTask& task, const std::string& failure,
                                  bool out_of_descriptors, bool from_queue) noexcept
{
    if (_cancel_transfers.load())
        return false;  // stopped: the request or parse was cut short, and the row stays queued
    // Without a free descriptor a request, or the catalogue's connection, fails whatever the
    // page: no visit took place, so the row stays queued and the log says what happened.
    if (out_of_descriptors || descriptors_exhausted()) {
        _log("[error] " + task.url + " :: " + OutOfDescriptors().what() +
             "; the page stays queued, not visited");
        return false;
    }
    bool handed = false;
    try {
        // A message may quote a URL that was never masked, such as a redirect's target.
        std::string error = mask_passwords_in_text(failure);
        _log("[error] " + task.url + " :: " + error);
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

void PageHandler::before_store(CrawledPage& page) noexcept
{
    _claims.before_store(page);
}

void PageHandler::after_store(CrawledPage& page) noexcept
{
    try {
        _claims.settle(page);
        // What was stored before a write that failed is queued, then the failure recorded.
        _queue_created(page);
        if (page.write.error)
            _write_failed(page);
        if (page.spent)
            _url_budget_spent();
    } catch (...) {
        // No memory for a log line or a task: the page is stored, the rest is lost.
    }
    if (page.from_queue)
        _q.task_done();
}

void PageHandler::_queue_created(const CrawledPage& page)
{
    const LinkDB::PageWrite& write = page.write;
    for (std::size_t i = 0; i < write.links.size(); ++i) {
        if (write.created[i] == 0 || !write.links[i].queued)
            continue;
        _q.put(CrawlTask{std::string(write.links[i].url),
                         std::string(write.links[i].normalized_url), page.depth, write.created[i]});
        _log("[queue] " + std::string(write.links[i].url));
    }
}

void PageHandler::_write_failed(const CrawledPage& page)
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
        _log("[error] " + page.task.url + " :: " + mask_passwords_in_text(message));
    else
        _record_failure(page.task, message, false, false);
}

}  // namespace sitelark
