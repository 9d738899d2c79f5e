#include "crawler/PageParser.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace sitelark {
namespace {

/// Fewer bytes of HTML than any link or fragment target takes: `<a href=x>` is ten, and an
/// element that declares both, `<a id=x href=y>`, takes more than seven for each.
constexpr std::size_t MIN_LINK_BYTES = 6;

}  // namespace

PageParser::PageParser(PageMemory memory, const std::atomic<bool>& cancel)
    : _memory(std::move(memory)),
      _cancel(cancel)
{
}

PageLinks PageParser::links_of(const std::string& text)
{
    HtmlParseLimits limits;
    limits.cancel = &_cancel;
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

MemoryBudget::Lease PageParser::_lease_parse(std::size_t need, const std::string& text)
{
    if (!_memory.parsing)
        return {};
    MemoryBudget::Lease lease = _memory.parsing->lease();
    const auto grant = lease.grow_to(need, std::chrono::steady_clock::time_point::max(), &_cancel);
    if (grant == MemoryBudget::Grant::too_large)
        throw HtmlError("HTML page of " + std::to_string(text.size()) + " bytes may need " +
                        std::to_string(need >> 20) + " MiB to parse, more than the " +
                        std::to_string(_memory.parsing->capacity() >> 20) +
                        " MiB set aside for parsing; refused");
    if (grant != MemoryBudget::Grant::granted)
        throw HtmlError("Parse cancelled");
    return lease;
}

MemoryBudget::Lease PageParser::lease_links_for(std::size_t text_bytes)
{
    if (!_memory.links)
        return {};
    MemoryBudget::Lease lease = _memory.links->lease();
    // Within the capacity: the parse refused pages of more links.
    const std::size_t count = text_bytes / MIN_LINK_BYTES + 1;
    const auto grant = lease.grow_to(std::min(count, _memory.links->capacity()),
                                     std::chrono::steady_clock::time_point::max(), &_cancel);
    if (grant != MemoryBudget::Grant::granted)
        throw HtmlError("Parse cancelled");
    return lease;
}

}  // namespace sitelark
