#pragma once

// What "broken" means, once for every query, report, exit status and the window: a visited URL
// whose visit failed (no answer: refused, timed out, DNS, TLS; but not a URL that robots.txt
// kept the crawl from, which was never fetched), or whose answer's status is outside 100 to 399
// (4xx, 5xx, and statuses no server should send, such as 999 or 0). A URL not visited is not
// broken. The SQL condition and the C++ predicate below say the same; a test holds them to it.

#include "catalogue/LinkRow.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace sitelark {

/// The SQL condition (in parentheses) that a row of `links` is broken, over its unqualified
/// columns `was_visited`, `visit_ok`, `status_code` and `error_text`. A macro, so that queries
/// can be put together at compile time; BROKEN_LINK_SQL is the same text.
#define SITELARK_BROKEN_LINK_SQL                                                                   \
    "(was_visited = 1 AND (visit_ok = 0 AND COALESCE(error_text, '') <> '" SITELARK_ROBOTS_REFUSAL \
    "' OR visit_ok <> 0 AND (status_code IS NULL OR status_code < "                                \
    "100 OR status_code > 399)))"
inline constexpr const char* BROKEN_LINK_SQL = SITELARK_BROKEN_LINK_SQL;

/// Whether a URL is broken: `visited`, and its visit failed (`ok` false) with an `error` other
/// than ROBOTS_REFUSAL, or it was answered with no status or one outside 100 to 399. The C++
/// form of BROKEN_LINK_SQL, for a visit read from `links` or from the crawl history's `visits`.
constexpr bool is_broken_visit(bool visited, bool ok, std::optional<std::int64_t> status,
                               std::string_view error) noexcept
{
    if (!visited) {
        return false;
    }
    if (!ok) {
        return error != ROBOTS_REFUSAL;
    }
    return !status || *status < 100 || *status > 399;
}

}  // namespace sitelark
