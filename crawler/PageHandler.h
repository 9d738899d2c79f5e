#pragma once

#include "catalogue/History.h"
#include "crawler/CrawlEntry.h"
#include "crawler/CrawlLog.h"
#include "crawler/CrawlOptions.h"
#include "crawler/CrawlTask.h"
#include "crawler/CrawledPage.h"
#include "crawler/HttpClient.h"
#include "crawler/LinkClaims.h"
#include "crawler/PageFetcher.h"
#include "crawler/PageParser.h"
#include "crawler/PageWriter.h"
#include "crawler/TaskQueue.h"
#include "crawler/UrlScope.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

class LinkDB;

/// The road of one task's page through the crawl's steps: robots.txt, the fetch (PageFetcher),
/// the parse (PageParser), the links resolved (resolve_links) and claimed (LinkClaims), the
/// page's write handed to the writer (CrawledPage, PageWriter), and, once it is stored, the
/// links it created queued and its task reported done (as the pages' CrawledPage::Owner).
/// Owned by the crawl's engine, which owns every step it uses; handle from any worker thread
/// (or the crawl thread), the rest of a page's road on the writer's thread.
class PageHandler : private CrawledPage::Owner {
public:
    /// The parts of the crawl a page goes through; each must outlive the handler. The writer
    /// may be made after the handler, but must be closed before it goes.
    struct Parts {
        LinkDB& db;
        const CrawlOptions& options;
        const UrlScope& scope;
        const std::string& root_domain;  // the seed's network location, folded to lower case
        const std::string& seed_key;     // the seed's normalized URL, set before any page
        TaskQueue& queue;
        const std::atomic<bool>& stop_event;        // no task is begun or recorded once set
        const std::atomic<bool>& cancel_transfers;  // the pages in flight are cut short
        const CrawlLog& log;
        CrawlEntry& record;
        PageFetcher& fetcher;
        PageParser& parser;
        LinkClaims& claims;
        PageWriter& writer;
        std::function<void()> url_budget_spent;  // a page found the URL budget spent
    };

    explicit PageHandler(Parts parts);
    PageHandler(const PageHandler&) = delete;
    PageHandler& operator=(const PageHandler&) = delete;

    /// Fetches and handles `task` through `http`; every failure is recorded on its row and
    /// logged, nothing is thrown. Running out of file descriptors is no failure of the page: it
    /// is logged and the row stays queued and unvisited. Returns true when the page was handed
    /// to the writer, which then reports the task done when `from_queue`; false when the
    /// caller must.
    bool handle(const CrawlTask& task, PageFetcher::Handle& http, bool from_queue);

    /// Catalogues one link met on `source_url` ("seed" for the seed) and stores it before
    /// returning: claimed as a page's links are (LinkClaims::claim), then, when its row was
    /// created and it is to be fetched, queued with `depth` and logged "[queue] {url}"; a spent
    /// URL budget calls url_budget_spent instead. Throws DatabaseError.
    void enqueue(const std::string& url, const std::string& normalized_url,
                 const std::string& source_url, std::string_view link_type, int depth);

    /// The pages fetched so far (each counted once its response came); any thread.
    std::int64_t pages_fetched() const noexcept { return _pages_fetched.load(); }

private:
    /// What robots.txt says of the task: nothing when it may be fetched, else what handle
    /// returns (the refusal or the failure recorded, or a stop).
    std::optional<bool> _robots_refusal(const CrawlTask& task, bool from_queue);
    /// Whether the links of a page served from `page_url` (where its redirects ended, masked or
    /// not) are read: when that address is internal, or external links are followed.
    bool _reads_links_of(std::string_view page_url) const;
    /// Records the response to the task: the visit alone, or, for a page whose links are read,
    /// the visit with its links and history handed to the writer. Returns as handle.
    bool _store_response(const CrawlTask& task, HttpResponse response, bool from_queue);
    /// Hands `page` to the writer with the links of `found` that are new (LinkClaims::claim):
    /// each is catalogued, queued and logged as enqueue says once its row is stored, and the URL
    /// budget may end the crawl. With `now`, the page is stored before this returns and a
    /// failure is thrown (DatabaseError); else the writer stores it in the background.
    void _submit(std::unique_ptr<CrawledPage> page, const std::vector<FoundLink>& found, bool now);
    /// Records a visit without links: its row and, when given, its details in the history.
    /// Returns true (the writer then finishes the task when `from_queue`).
    bool _store_visit(const CrawlTask& task, bool from_queue, bool ok,
                      std::optional<std::int64_t> status, std::string content_type,
                      std::string error_text, std::optional<VisitDetails> details);
    /// Records and logs a failed visit; true when its record was handed to the writer (as
    /// handle returns).
    bool _record_failure(const CrawlTask& task, const std::string& error, bool out_of_descriptors,
                         bool from_queue) noexcept;

    // Once a page is stored (CrawledPage::Owner, on the writer's thread or the submitting one).

    void before_store(CrawledPage& page) noexcept override;
    void after_store(CrawledPage& page) noexcept override;
    /// The handler as the owner its pages tell.
    CrawledPage::Owner& _page_owner() noexcept { return *this; }
    /// Queues and logs the rows `page` created that are to be fetched.
    void _queue_created(const CrawledPage& page);
    /// Keeps and reports the failure of the write of `page`.
    void _write_failed(const CrawledPage& page);

    LinkDB& _db;
    const CrawlOptions& _options;
    const UrlScope& _scope;
    const std::string& _root_domain;
    const std::string& _seed_key;
    TaskQueue& _q;
    const std::atomic<bool>& _stop_event;
    const std::atomic<bool>& _cancel_transfers;
    const CrawlLog& _log;
    CrawlEntry& _record;
    PageFetcher& _fetcher;
    PageParser& _parser;
    LinkClaims& _claims;
    PageWriter& _writer;
    const std::function<void()> _url_budget_spent;
    std::atomic<std::int64_t> _pages_fetched{0};
};

}  // namespace sitelark
