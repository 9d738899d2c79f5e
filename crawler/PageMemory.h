#pragma once

#include "crawler/MemoryBudget.h"

#include <cstddef>
#include <limits>
#include <memory>

namespace sitelark {

/// Memory set aside for the large buffers of pages in progress.
inline constexpr std::size_t BODY_MEMORY = std::size_t{192} << 20;
inline constexpr std::size_t PARSE_MEMORY = std::size_t{448} << 20;
/// Of PARSE_MEMORY, what parses may hold together; a page that needs more parses alone.
inline constexpr std::size_t PARSE_MEMORY_SHARED = std::size_t{96} << 20;
/// The most links (link-bearing attributes, repeated ones included) one page may hand the crawl;
/// a page with more is refused, its visit recorded as failed, as a page beyond the parse memory
/// is. What the crawl keeps for a link until its page is stored (its URLs, row, reference and
/// claim) costs about a kilobyte.
inline constexpr std::size_t MAX_PAGE_LINKS = 100'000;
/// The links of the pages between their parse and the commit that stores them, over all workers
/// and the writer's queue: a worker waits before it parses a page that may hold more. Before the
/// parse a page leases as many links and anchors as its size could hold (at most the whole
/// budget), after it what it holds.
inline constexpr std::size_t LINKS_IN_PROGRESS = 2 * MAX_PAGE_LINKS;

/// The budgets that bound the memory of pages in progress: `bodies` counts response bodies and
/// the text made from them (twice each body), `parsing` the parsers' memory, each page
/// leasing the scan's bound (scan_memory) before the scan and the tree parser's whole bound
/// (html_parse_memory) only when the scan hands it on, and `links` (in links, not bytes) the links
/// a page may hold, from before its parse until it is stored. Separate budgets, so that a worker
/// waiting for one holds nothing that those ahead of it wait for: bodies are leased first, then
/// links, then parser memory, and a page holding links is stored without waiting for more.
struct PageMemory {
    std::shared_ptr<MemoryBudget> bodies;
    std::shared_ptr<MemoryBudget> parsing;
    std::shared_ptr<MemoryBudget> links;

    /// Budgets of the given sizes; at most `parses_at_once` parses hold parser memory at once,
    /// and together at most `parse_shared` bytes of it (a parse that needs more runs alone).
    /// Pages in progress hold at most `links_at_once` links (at least MAX_PAGE_LINKS).
    static PageMemory of(std::size_t body_bytes, std::size_t parse_bytes,
                         std::size_t parses_at_once = std::numeric_limits<std::size_t>::max(),
                         std::size_t parse_shared = std::numeric_limits<std::size_t>::max(),
                         std::size_t links_at_once = LINKS_IN_PROGRESS);
    /// The process's budgets (BODY_MEMORY and PARSE_MEMORY, PARSE_MEMORY_SHARED of it for
    /// parses together, LINKS_IN_PROGRESS links, with two parses at once for each
    /// processor: parsing is work for a processor, so more parses at once gain no speed and
    /// only hold their memory longer), shared by every crawl: the workers
    /// of a stopped crawl may still finish a page while the next crawl runs, and both count
    /// against the one memory of the process. Thread-safe.
    static PageMemory process();
};

}  // namespace sitelark
