#include "catalogue/LinkGraph.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"

namespace sitelark {
namespace {

constexpr const char* CRAWLS_SQL =
    "SELECT id, kind, continues, seed, settings, started_at, ended_at, outcome, error_text, "
    "pages_fetched, total, visited, internal, external, ok, errors FROM crawls ORDER BY id DESC";
constexpr const char* NEWEST_CRAWL_SQL =
    "SELECT id, kind, continues, seed, settings, started_at, ended_at, outcome, error_text, "
    "pages_fetched, total, visited, internal, external, ok, errors FROM crawls ORDER BY id DESC "
    "LIMIT 1";
constexpr const char* NEWEST_ID_SQL = "SELECT MAX(id) FROM crawls";
// References have no index by target (see HISTORY_SCHEMA_SQL): the crawl's references are read
// once, outermost (CROSS JOIN keeps them there), and each is matched against the target or the
// set of broken targets, never the other way round.
constexpr const char* LINKING_SQL =
    "SELECT p.url, r.kind, r.fragment FROM link_refs AS r CROSS JOIN links AS p "
    "ON p.id = r.page_id "
    "WHERE r.crawl_id = ?1 AND r.target_id = (SELECT id FROM links WHERE normalized_url = ?2) "
    "ORDER BY r.page_id, r.kind, r.fragment";
// A target is broken by its row, as catalogue/Broken.h defines it.
constexpr const char* BROKEN_SQL =
    "SELECT t.id, t.url, t.normalized_url, t.status_code, t.error_text, p.url, r.kind, "
    "r.fragment FROM link_refs AS r CROSS JOIN links AS t ON t.id = r.target_id "
    "CROSS JOIN links AS p ON p.id = r.page_id "
    "WHERE r.crawl_id = ?1 AND r.target_id IN (SELECT id FROM links WHERE " SITELARK_BROKEN_LINK_SQL
    ") "
    "ORDER BY t.id, r.page_id, r.kind, r.fragment";
constexpr const char* BROKEN_URLS_SQL =
    "SELECT normalized_url FROM links WHERE " SITELARK_BROKEN_LINK_SQL " ORDER BY id";
constexpr const char* VISITED_URLS_SQL =
    "SELECT normalized_url FROM links WHERE was_visited = 1 ORDER BY id";
// "top" scrolls to the top of any page that declares no such target.
constexpr const char* MISSING_SQL =
    "SELECT p.url, t.url, r.fragment, r.kind FROM link_refs AS r "
    "JOIN visits AS v ON v.crawl_id = r.crawl_id AND v.link_id = r.target_id AND v.parsed = 1 "
    "AND v.ok = 1 AND v.status_code < 400 "
    "JOIN links AS p ON p.id = r.page_id JOIN links AS t ON t.id = r.target_id "
    "WHERE r.crawl_id = ?1 AND r.fragment <> '' AND lower(r.fragment) <> 'top' "
    "AND NOT EXISTS (SELECT 1 FROM anchors AS a WHERE a.crawl_id = r.crawl_id "
    "AND a.page_id = r.target_id AND a.name = r.fragment) "
    "ORDER BY r.page_id, r.target_id, r.fragment, r.kind";
#define SITELARK_VISIT_COLUMNS                                                                \
    "SELECT l.url, v.visited_at, v.ok, v.status_code, v.content_type, v.error_text, "         \
    "v.final_url, v.redirects, v.first_status, v.response_ms, v.body_bytes FROM visits AS v " \
    "JOIN links AS l ON l.id = v.link_id WHERE v.crawl_id = ?1 "
constexpr const char* VISITS_SQL = SITELARK_VISIT_COLUMNS "ORDER BY v.link_id";
constexpr const char* SLOWEST_SQL =
    SITELARK_VISIT_COLUMNS "ORDER BY v.response_ms DESC, v.link_id LIMIT ?2";
#undef SITELARK_VISIT_COLUMNS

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
    if (stmt.column_optional(10)) {
        c.counts = Counts{stmt.column_int(10), stmt.column_int(11), stmt.column_int(12),
                          stmt.column_int(13), stmt.column_int(14), stmt.column_int(15)};
    }
    return c;
}

std::vector<VisitRecord> read_visits(Statement& stmt)
{
    const ResetGuard reset(stmt);
    std::vector<VisitRecord> visits;
    while (stmt.step()) {
        VisitRecord v;
        v.url = stmt.column_text(0);
        v.visited_at = stmt.column_text(1);
        v.ok = stmt.column_int(2) != 0;
        v.status_code = stmt.column_optional(3);
        v.content_type = stmt.column_text(4);
        v.error_text = stmt.column_text(5);
        v.final_url = stmt.column_text(6);
        v.redirects = stmt.column_int(7);
        v.first_status = stmt.column_optional(8);
        v.response_ms = stmt.column_optional(9);
        v.body_bytes = stmt.column_optional(10);
        visits.push_back(std::move(v));
    }
    return visits;
}

}  // namespace

std::int64_t LinkGraph::_resolve(std::int64_t crawl_id) const
{
    if (crawl_id != NEWEST_CRAWL)
        return crawl_id;
    Statement& stmt = _db.reading_connection().cached(NEWEST_ID_SQL);
    const ResetGuard reset(stmt);
    return stmt.step() ? stmt.column_int(0) : 0;
}

std::vector<CrawlRecord> LinkGraph::crawls() const
{
    Statement& stmt = _db.reading_connection().cached(CRAWLS_SQL);
    const ResetGuard reset(stmt);
    std::vector<CrawlRecord> crawls;
    while (stmt.step())
        crawls.push_back(read_crawl(stmt));
    return crawls;
}

std::optional<CrawlRecord> LinkGraph::newest_crawl() const
{
    Statement& stmt = _db.reading_connection().cached(NEWEST_CRAWL_SQL);
    const ResetGuard reset(stmt);
    if (stmt.step())
        return read_crawl(stmt);
    return std::nullopt;
}

std::vector<Referrer> LinkGraph::pages_linking_to(std::string_view normalized_url,
                                                  std::int64_t crawl_id) const
{
    const std::int64_t crawl = _resolve(crawl_id);
    Statement& stmt = _db.reading_connection().cached(LINKING_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_int(1, crawl);
    stmt.bind_text(2, normalized_url);
    std::vector<Referrer> pages;
    while (stmt.step())
        pages.push_back({stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
    return pages;
}

std::vector<BrokenTarget> LinkGraph::broken_targets(std::int64_t crawl_id) const
{
    const std::int64_t crawl = _resolve(crawl_id);
    Statement& stmt = _db.reading_connection().cached(BROKEN_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_int(1, crawl);
    std::vector<BrokenTarget> targets;
    std::int64_t current = -1;
    while (stmt.step()) {
        const std::int64_t id = stmt.column_int(0);
        if (id != current) {
            current = id;
            targets.push_back({stmt.column_text(1),
                               stmt.column_text(2),
                               stmt.column_optional(3),
                               stmt.column_text(4),
                               {}});
        }
        targets.back().referrers.push_back(
            {stmt.column_text(5), stmt.column_text(6), stmt.column_text(7)});
    }
    return targets;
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

std::vector<MissingFragment> LinkGraph::missing_fragments(std::int64_t crawl_id) const
{
    const std::int64_t crawl = _resolve(crawl_id);
    Statement& stmt = _db.reading_connection().cached(MISSING_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_int(1, crawl);
    std::vector<MissingFragment> missing;
    while (stmt.step())
        missing.push_back(
            {stmt.column_text(0), stmt.column_text(1), stmt.column_text(2), stmt.column_text(3)});
    return missing;
}

std::vector<VisitRecord> LinkGraph::visits(std::int64_t crawl_id) const
{
    const std::int64_t crawl = _resolve(crawl_id);
    Statement& stmt = _db.reading_connection().cached(VISITS_SQL);
    stmt.bind_int(1, crawl);
    return read_visits(stmt);
}

std::vector<VisitRecord> LinkGraph::slowest(std::size_t limit, std::int64_t crawl_id) const
{
    const std::int64_t crawl = _resolve(crawl_id);
    Statement& stmt = _db.reading_connection().cached(SLOWEST_SQL);
    stmt.bind_int(1, crawl);
    stmt.bind_int(2, static_cast<std::int64_t>(limit));
    return read_visits(stmt);
}

}  // namespace sitelark
