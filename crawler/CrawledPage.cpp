#include "crawler/CrawledPage.h"

#include <utility>

namespace sitelark {

CrawledPage::CrawledPage(Owner& owner, CrawlTask page, bool queued)
    : task(std::move(page)),
      from_queue(queued),
      _owner(owner)
{
}

void CrawledPage::set_visit(bool ok, std::optional<std::int64_t> status)
{
    _visit = {task.normalized_url, ok, status, content_type, error_text, task.link_id};
    write.visit = &_visit;
}

void CrawledPage::record_visit_history(std::int64_t crawl_id)
{
    write.also = [this, crawl_id](Connection& db) {
        History::write_visit(db, crawl_id, task.normalized_url, *details, task.link_id);
    };
}

void CrawledPage::record_page_history(std::int64_t crawl_id)
{
    write.also = [this, crawl_id](Connection& db) {
        // The targets that this page's write, or an earlier page's in the same transaction,
        // created have their rows now (those of earlier transactions were resolved before it
        // began). The write may run more than once: the ids are looked up anew each time.
        for (const std::size_t r : unresolved) {
            PageReference& reference = references[r];
            reference.target_id = write.created_row(reference.target);
        }
        History::write_page(db, crawl_id, task.normalized_url, &*details, references, anchors,
                            task.link_id);
    };
}

}  // namespace sitelark
