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
#include <utility>
#include <vector>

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

/// Statuses that a check counts as fine although they are outside 100 to 399 (sitelark-check's
/// --accept, "403,429,500-503"): a URL answered with one is not broken in that check's summary,
/// reports and exit status. The catalogue keeps the status as answered, and the SQL condition
/// above does not know the list: the checker's verdict layer (report/ReportData's
/// apply_accepted) applies it to what it loaded, so that every output of the check agrees.
/// Failed visits (no answer) cannot be accepted.
struct AcceptedStatuses {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  ///< inclusive, low <= high

    constexpr bool accepts(std::optional<std::int64_t> status) const noexcept
    {
        if (!status) {
            return false;
        }
        for (const auto& [low, high] : ranges) {
            if (*status >= low && *status <= high) {
                return true;
            }
        }
        return false;
    }
    bool empty() const noexcept { return ranges.empty(); }
};

/// Whether a URL is broken for a check that accepts `accepted`: is_broken_visit, except that
/// an answer with an accepted status is fine.
constexpr bool is_broken_visit(bool visited, bool ok, std::optional<std::int64_t> status,
                               std::string_view error, const AcceptedStatuses& accepted) noexcept
{
    return is_broken_visit(visited, ok, status, error) && !(ok && accepted.accepts(status));
}

}  // namespace sitelark
