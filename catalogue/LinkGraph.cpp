/*
 * Runs fixed SELECTs over the catalogue for a re-check and copies the rows into plain values that
 * need no database afterwards. The two URL lists differ only in their SQL and share the loop in
 * _urls(). Each query takes a cached statement from the calling thread's reading connection and
 * holds a ResetGuard while stepping, so the next call finds the statement ready to run again.
 */
#include "catalogue/LinkGraph.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"

namespace sitelark {
namespace {

// read_crawl() picks these columns by position, so a column added or moved here has to be added or
// moved there too.
constexpr const char* NEWEST_CRAWL_SQL =
    "SELECT id, kind, continues, seed, settings, started_at, ended_at, outcome, error_text, "
    "pages_fetched, total, visited, internal, external, ok, errors FROM crawls ORDER BY id DESC "
    "LIMIT 1";
constexpr const char* BROKEN_URLS_SQL =
    "SELECT normalized_url FROM links WHERE " SITELARK_BROKEN_LINK_SQL " ORDER BY id";
constexpr const char* VISITED_URLS_SQL =
    "SELECT normalized_url FROM links WHERE was_visited = 1 ORDER BY id";

CrawlRecord read_crawl(const Statement& stmt)
{
    CrawlRecord c;
    c.id = stmt.column_int(0);
    c.kind = stmt.column_text(1);
    c.continues = stmt.column_optional(2);
    c.seed = stmt.column_text(3);
    c.settings = stmt.column_text(4);
    c.started_at = stmt.column_text(5);
    c.ended_at = stmt.column_text(6);
    c.outcome = stmt.column_text(7);
    c.error_text = stmt.column_text(8);
    c.pages_fetched = stmt.column_int(9);
    // The total alone decides: while it is NULL, counts stays empty instead of becoming six zeros.
    if (stmt.column_optional(10)) {
        c.counts = Counts{stmt.column_int(10), stmt.column_int(11), stmt.column_int(12),
                          stmt.column_int(13), stmt.column_int(14), stmt.column_int(15)};
    }
    return c;
}

}  // namespace

std::optional<CrawlRecord> LinkGraph::newest_crawl() const
{
    Statement& stmt = _db.reading_connection().cached(NEWEST_CRAWL_SQL);
    const ResetGuard reset(stmt);
    if (stmt.step())
        return read_crawl(stmt);
    return std::nullopt;
}

std::vector<std::string> LinkGraph::broken_urls() const
{
    return _urls(BROKEN_URLS_SQL);
}

std::vector<std::string> LinkGraph::visited_urls() const
{
    return _urls(VISITED_URLS_SQL);
}

std::vector<std::string> LinkGraph::_urls(const char* sql) const
{
    Statement& stmt = _db.reading_connection().cached(sql);
    const ResetGuard reset(stmt);
    std::vector<std::string> urls;
    while (stmt.step())
        urls.push_back(stmt.column_text(0));
    return urls;
}

}  // namespace sitelark
