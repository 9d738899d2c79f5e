#pragma once

#include <cstdint>
#include <string>

namespace sitelark {

/// One queued fetch: the full URL to fetch, the key of its catalogue row, its link depth and,
/// when known, the row's id, which spares the writes of its visit a look-up by URL.
/// A plain value; made by SpiderEngine::enqueue and consumed by exactly one worker.
struct CrawlTask {
    std::string url;             ///< the full URL, as normalize_url returned it
    std::string normalized_url;  ///< the key of the task's row in the catalogue
    int depth = 0;               ///< 0 for the seed, else one more than the linking page's
    std::int64_t link_id = 0;    ///< the row's id when the engine knows it, else 0

    bool operator==(const CrawlTask&) const = default;
};

}  // namespace sitelark
