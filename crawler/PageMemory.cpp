#include "crawler/PageMemory.h"

#include <algorithm>
#include <thread>

namespace sitelark {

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

}  // namespace sitelark
