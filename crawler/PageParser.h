#pragma once

#include "crawler/MemoryBudget.h"
#include "crawler/PageMemory.h"
#include "urls/HtmlLinks.h"

#include <atomic>
#include <cstddef>
#include <string>

namespace sitelark {

/// The parse of a crawl's pages within the crawl's memory: a page's text leases the links it may
/// hold, then the parser's memory, on the budgets of PageMemory, waiting for room; a stop ends
/// every wait. Owned by the crawl's engine; any worker thread.
class PageParser {
public:
    /// Parses within `memory`; `cancel` (set when the crawl stops, outliving this) ends the
    /// waits and the parses in flight.
    PageParser(PageMemory memory, const std::atomic<bool>& cancel);

    /// The budget of response bodies, for the HTTP client.
    const std::shared_ptr<MemoryBudget>& bodies() const noexcept { return _memory.bodies; }

    /// A lease of the links budget for as many links and anchors as `text_bytes` of HTML could
    /// hold, waiting for room: leased before the parse, so that a worker waiting for room holds
    /// its text alone, and cut to what the page holds once its links are known. Throws
    /// HtmlError("Parse cancelled") when the crawl is stopped meanwhile.
    MemoryBudget::Lease lease_links_for(std::size_t text_bytes);

    /// The links and base of a page, parsed within the parse memory, with at most
    /// MAX_PAGE_LINKS links: the scan's lease first, the tree parser's only for a page the scan
    /// hands on. Throws HtmlError (also for a page whose parse could never fit, and when the
    /// crawl is stopped).
    PageLinks links_of(const std::string& text);

private:
    /// A lease of `need` bytes of the parse budget for parsing `text`, waiting for room.
    MemoryBudget::Lease _lease_parse(std::size_t need, const std::string& text);

    PageMemory _memory;
    const std::atomic<bool>& _cancel;
};

}  // namespace sitelark
