#pragma once

#include "catalogue/History.h"
#include "catalogue/LinkDB.h"
#include "crawler/CrawlTask.h"
#include "crawler/MemoryBudget.h"
#include "crawler/PageWriter.h"
#include "urls/UrlRules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sitelark {

/// A crawled page on its way to the catalogue: the writes of its visit and of the links it
/// found, with the data their views point to, handed to the crawl's PageWriter (or stored at
/// once, for the seed).
///
/// The contract with the catalogue, in one place:
/// 1. What is written: the visit of the task's row (LinkDB::update_visit, found by its id when
///    the task knows it), then the links new to this crawl in the order they were met (each
///    inserted as insert_link does, stored queued when the crawl will fetch it), then, when the
///    crawl has a row in the history, the visit's details, the page's references and its
///    fragment targets (History::write_page or write_visit). A seed is links only: no visit.
/// 2. How: LinkDB::store_pages, in one write transaction with the other pages waiting; a page is
///    stored whole, or up to its failing write (`write.error` says why, and nothing of it when
///    the transaction failed). Pages are stored in the order they were handed over, and a page
///    is handed over under the claim lock right after its claims (LinkClaims::claim), so a page
///    that refers to a link another page claimed is stored after that page.
/// 3. Before the transaction (Owner::before_store, the writer's thread, no catalogue held): the
///    references whose targets were stored since the page was handed over get their row ids;
///    targets stored by pages of the same transaction are found by `write.created_row`. On a
///    page at the deepest depth, a reference whose target has no row by then is kept pending
///    (a shallower page stored later may catalogue the target), to be recorded when the crawl
///    ends (History::end_crawl).
/// 4. After the commit (Owner::after_store, the writer's thread): the claims learn the ids of the
///    rows the page created (or forget the links it could not store), the created rows that are
///    to be fetched are queued and logged, a failure is recorded, and the task is reported done.
///    Then the page is freed: its URLs, its references and its lease of the links budget.
class CrawledPage final : public PageJob {
public:
    /// Who is told on the writer's thread what becomes of the page (the crawl's engine).
    class Owner {
    public:
        /// Before the transaction that stores `page` begins (see 3 above).
        virtual void before_store(CrawledPage& page) noexcept = 0;
        /// Once the commit that holds `page` is made, or it is known that it failed (4 above).
        virtual void after_store(CrawledPage& page) noexcept = 0;

    protected:
        ~Owner() = default;
    };

    /// The page of `task` (an empty task for the seed's links); `from_queue` when the task came
    /// from the crawl's queue, which is then told it is done once the page is stored.
    CrawledPage(Owner& owner, CrawlTask task, bool from_queue);

    void prepare() noexcept override { _owner.before_store(*this); }
    void stored() noexcept override { _owner.after_store(*this); }

    /// Makes the write record the visit of the task's row, with content_type and error_text.
    void set_visit(bool ok, std::optional<std::int64_t> status);
    /// Makes the write record `details` in the history of crawl `crawl_id` too: the visit alone.
    void record_visit_history(std::int64_t crawl_id);
    /// Makes the write record the visit's details, the references and the anchors in the
    /// history of crawl `crawl_id`, each reference by the id of its target's row when known.
    void record_page_history(std::int64_t crawl_id);

    CrawlTask task;               // the page; empty for the seed, which is no visit
    bool from_queue;              // the crawl's queue is told the task is done once stored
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
    bool spent = false;                // a link was left out because the URL budget ran out
    MemoryBudget::Lease links_memory;  // the page's links on the links budget, until stored

private:
    Owner& _owner;
    LinkDB::Visit _visit;
};

}  // namespace sitelark
