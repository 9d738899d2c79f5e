#pragma once

#include "crawler/SpiderEngine.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sitelark {

/// A crawled page's writes, with the data their views point to, and what the crawl does once
/// they are stored (SpiderEngine::_page_stored, on the writer's thread). For the engine's own
/// files only.
struct SpiderEngine::PageDone final : PageJob {
    PageDone(SpiderEngine& crawl, CrawlTask page, bool queued)
        : engine(crawl),
          task(std::move(page)),
          from_queue(queued)
    {
    }
    void prepare() noexcept override { engine._resolve_references(*this); }
    void stored() noexcept override { engine._page_stored(*this); }

    /// Makes the write record the visit of the task's row, with content_type and error_text.
    void set_visit(bool ok, std::optional<std::int64_t> status)
    {
        _visit = {task.normalized_url, ok, status, content_type, error_text, task.link_id};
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
    bool spent = false;                // a link was left out because the URL budget ran out
    MemoryBudget::Lease links_memory;  // the page's links on the links budget, until stored

private:
    LinkDB::Visit _visit;
};

}  // namespace sitelark
