/*
 * Reads the crawl history and the links through one connection for a report. Constructing a
 * HistoryScan opens the snapshot and then looks up which tables exist, so a caller checks tables()
 * before it asks for history rows. newest_crawl gives an id to start from, step follows
 * `continues` back from one crawl to another, and the for_each methods hand over rows one at a
 * time without gathering them. The queries use cached statements, each paired with a guard that
 * resets it however the method is left, also when a callback throws.
 */
#include "catalogue/HistoryScan.h"

#include "catalogue/LinkDB.h"

namespace sitelark {
namespace {

/// A column as an integer; nothing for NULL or an empty text (as another program may store).
std::optional<std::int64_t> int_or_null(const Statement& s, int column)
{
    // The text is tested because a number alone cannot tell NULL from zero: a stored 0 reads as
    // "0" and stays 0, while NULL reads as "" and gives nothing.
    if (s.column_text(column).empty()) {
        return std::nullopt;
    }
    return s.column_int(column);
}

bool has_table(Connection& db, const char* name)
{
    Statement& s = db.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    const ResetGuard guard(s);
    s.bind_text(1, name);
    return s.step();
}

bool has_column(Connection& db, const char* table, const char* column)
{
    Statement& s = db.cached("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    const ResetGuard guard(s);
    s.bind_text(1, table);
    s.bind_text(2, column);
    return s.step();
}

}  // namespace

std::int64_t RefRow::page_id() const
{
    return _stmt.column_int(0);
}

std::int64_t RefRow::target_id() const
{
    return _stmt.column_int(1);
}

bool RefRow::has_fragment() const
{
    // Column 4 is the comparison `fragment <> ''` made by for_each_ref's query, so the test builds
    // no string.
    return _stmt.column_int(4) != 0;
}

std::string RefRow::kind() const
{
    return _stmt.column_text(2);
}

std::string RefRow::fragment() const
{
    return _stmt.column_text(3);
}

HistoryScan::HistoryScan(const LinkDB& db) : _db(db.reading_connection()), _snapshot(_db)
{
    // The snapshot is already open here, so these flags describe the same state of the file that
    // the later queries read.
    _tables.crawls = has_table(_db, "crawls");
    _tables.link_refs = has_table(_db, "link_refs");
    _tables.visits = has_table(_db, "visits");
    _tables.anchors = has_table(_db, "anchors");
    _tables.visits_parsed = _tables.visits && has_column(_db, "visits", "parsed");
}

std::optional<std::int64_t> HistoryScan::newest_crawl()
{
    Statement& s = _db.cached("SELECT MAX(id) FROM crawls");
    const ResetGuard guard(s);
    if (!s.step()) {
        return std::nullopt;
    }
    // MAX over an empty table still yields one row, holding NULL, so it is this conversion that
    // reports "no crawl".
    return int_or_null(s, 0);
}

std::optional<CrawlStep> HistoryScan::step(std::int64_t id)
{
    Statement& s = _db.cached("SELECT kind, continues FROM crawls WHERE id = ?1");
    const ResetGuard guard(s);
    s.bind_int(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return CrawlStep{s.column_text(0), int_or_null(s, 1)};
}

std::optional<CrawlSummary> HistoryScan::summary(std::int64_t id)
{
    // julianday counts in days, hence the 86400. ROUND comes before the CAST, which truncates: a
    // 90-second crawl computed as 89.99999 would otherwise give 89. A NULL `ended_at` makes the
    // whole expression NULL, so `seconds` is empty.
    Statement& s = _db.cached(
        "SELECT kind, seed, settings, started_at, ended_at, outcome, pages_fetched, "
        "CAST(ROUND((julianday(ended_at) - julianday(started_at)) * 86400) AS INTEGER) "
        "FROM crawls WHERE id = ?1");
    const ResetGuard guard(s);
    s.bind_int(1, id);
    if (!s.step()) {
        return std::nullopt;
    }
    return CrawlSummary{s.column_text(0), s.column_text(1), s.column_text(2), s.column_text(3),
                        s.column_text(4), s.column_text(5), s.column_int(6),  int_or_null(s, 7)};
}

void HistoryScan::for_each_link(const std::function<void(LinkFacts&&)>& row)
{
    Statement& s = _db.cached(
        "SELECT id, url, source_url, link_type, fragment, is_internal, was_visited, "
        "visit_ok, status_code, error_text FROM links ORDER BY id");
    const ResetGuard guard(s);
    while (s.step()) {
        row(LinkFacts{s.column_int(0), s.column_text(1), s.column_text(2), s.column_text(3),
                      s.column_text(4), s.column_int(5) != 0, s.column_int(6) != 0,
                      s.column_int(7) != 0, int_or_null(s, 8), s.column_text(9)});
    }
}

void HistoryScan::for_each_visit(std::int64_t crawl, const std::function<void(VisitFacts&&)>& row)
{
    // Both queries return nine columns in the same order; the literal 0 stands in for `parsed`,
    // since naming a column the table lacks would fail.
    Statement& s =
        _db.cached(_tables.visits_parsed
                       ? "SELECT link_id, ok, status_code, error_text, final_url, redirects, "
                         "first_status, response_ms, parsed FROM visits WHERE crawl_id = ?1"
                       : "SELECT link_id, ok, status_code, error_text, final_url, redirects, "
                         "first_status, response_ms, 0 FROM visits WHERE crawl_id = ?1");
    const ResetGuard guard(s);
    s.bind_int(1, crawl);
    while (s.step()) {
        row(VisitFacts{s.column_int(0), s.column_int(1) != 0, int_or_null(s, 2), s.column_text(3),
                       s.column_text(4), s.column_int(5), int_or_null(s, 6), int_or_null(s, 7),
                       s.column_int(8) != 0});
    }
}

void HistoryScan::for_each_ref(std::int64_t crawl, const std::function<void(const RefRow&)>& row)
{
    Statement& s = _db.cached(
        "SELECT page_id, target_id, kind, fragment, fragment <> '' FROM link_refs "
        "WHERE crawl_id = ?1");
    const ResetGuard guard(s);
    s.bind_int(1, crawl);
    // One RefRow serves the whole loop: it refers to the statement, so its getters read whichever
    // row step() reached last. A callback that needs a value later must copy the value, not the
    // RefRow.
    const RefRow ref(s);
    while (s.step()) {
        row(ref);
    }
}

void HistoryScan::for_each_anchor(
    std::int64_t crawl, const std::function<void(std::int64_t page_id, std::string name)>& row)
{
    // A crawl with no anchors, or an unknown id, is no error: the callback is simply not called.
    Statement& s = _db.cached("SELECT page_id, name FROM anchors WHERE crawl_id = ?1");
    const ResetGuard guard(s);
    s.bind_int(1, crawl);
    while (s.step()) {
        row(s.column_int(0), s.column_text(1));
    }
}

}  // namespace sitelark
