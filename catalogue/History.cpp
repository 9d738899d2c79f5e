#include "catalogue/History.h"

#include <algorithm>
#include <array>
#include <string>

#include "catalogue/Connection.h"

namespace sitelark {
namespace {

constexpr const char* BEGIN_SQL =
    "INSERT INTO crawls (kind, continues, seed, settings, started_at) "
    "VALUES (?1, ?2, ?3, ?4, CURRENT_TIMESTAMP)";
constexpr const char* LAST_ID_SQL = "SELECT last_insert_rowid()";
// The references by target, for the reads of the pages linking to one URL. Its entries hold the
// table's whole key, so those reads never visit the table itself.
constexpr const char* TARGET_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS idx_link_refs_target ON link_refs(target_id, crawl_id)";
constexpr const char* DROP_TARGET_INDEX_SQL = "DROP INDEX IF EXISTS idx_link_refs_target";
constexpr const char* END_SQL =
    "UPDATE crawls SET ended_at = CURRENT_TIMESTAMP, outcome = ?2, error_text = ?3, "
    "pages_fetched = ?4, total = ?5, visited = ?6, internal = ?7, external = ?8, ok = ?9, "
    "errors = ?10 WHERE id = ?1";
constexpr const char* VISIT_SQL =
    "INSERT OR REPLACE INTO visits (crawl_id, link_id, visited_at, ok, status_code, "
    "content_type, error_text, final_url, redirects, first_status, response_ms, body_bytes) "
    "SELECT ?1, id, CURRENT_TIMESTAMP, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11 FROM links "
    "WHERE normalized_url = ?2";
constexpr const char* VISIT_BY_ID_SQL =
    "INSERT OR REPLACE INTO visits (crawl_id, link_id, visited_at, ok, status_code, "
    "content_type, error_text, final_url, redirects, first_status, response_ms, body_bytes) "
    "SELECT ?1, id, CURRENT_TIMESTAMP, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11 FROM links "
    "WHERE id = ?2";
constexpr const char* PAGE_ID_SQL = "SELECT id FROM links WHERE normalized_url = ?1";
constexpr const char* PAGE_ID_BY_ID_SQL = "SELECT id FROM links WHERE id = ?1";
constexpr const char* REFERENCE_SQL =
    "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, fragment) "
    "SELECT ?1, ?2, id, ?4, ?5 FROM links WHERE normalized_url = ?3";
// References, and anchors, inserted by one statement at most.
constexpr std::size_t REFERENCE_ROWS = 64;
constexpr std::size_t ANCHOR_ROWS = 64;
// A crawled page's visit: its row is known, and its links are read with it.
constexpr const char* PAGE_VISIT_SQL =
    "INSERT OR REPLACE INTO visits (crawl_id, link_id, visited_at, ok, status_code, "
    "content_type, error_text, final_url, redirects, first_status, response_ms, body_bytes, "
    "parsed) VALUES (?1, ?2, CURRENT_TIMESTAMP, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 1)";
constexpr const char* PARSED_SQL =
    "UPDATE visits SET parsed = 1 WHERE crawl_id = ?1 AND link_id = ?2";
constexpr const char* NEWEST_SQL = "SELECT MAX(id) FROM crawls";
constexpr const char* PENDING_SQL =
    "SELECT url, normalized_url, depth, id FROM links WHERE was_visited = 0 AND was_queued = 1 "
    "ORDER BY id";
constexpr const char* TARGET_SQL =
    "INSERT OR IGNORE INTO recheck_targets (crawl_id, link_id) SELECT ?1, id FROM links "
    "WHERE normalized_url = ?2";
constexpr const char* KIND_SQL = "SELECT kind, continues FROM crawls WHERE id = ?1";
constexpr const char* UNFINISHED_SQL =
    "SELECT l.url, l.normalized_url, l.depth FROM recheck_targets AS t "
    "JOIN links AS l ON l.id = t.link_id WHERE t.crawl_id = ?1 AND NOT EXISTS "
    "(SELECT 1 FROM visits AS v WHERE v.link_id = t.link_id AND v.crawl_id >= ?1) "
    "ORDER BY t.link_id";
constexpr const char* PENDING_RANGE_SQL =
    "SELECT url, normalized_url, depth, id FROM links WHERE id > ?1 AND id <= ?2 "
    "AND was_visited = 0 AND was_queued = 1 ORDER BY id LIMIT ?3";
// The pending references whose targets have rows, recorded as references; then those pending
// references are dropped, and all of them once no row is left to fetch, since then no target
// can get a row.
constexpr const char* RESOLVE_PENDING_SQL =
    "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, fragment) "
    "SELECT p.crawl_id, p.page_id, l.id, p.kind, p.fragment FROM pending_refs AS p "
    "JOIN links AS l ON l.normalized_url = p.target";
constexpr const char* DROP_RESOLVED_SQL =
    "DELETE FROM pending_refs WHERE target IN (SELECT normalized_url FROM links)";
constexpr const char* DROP_PENDING_SQL =
    "DELETE FROM pending_refs WHERE NOT EXISTS "
    "(SELECT 1 FROM links WHERE was_visited = 0 AND was_queued = 1)";
constexpr const char* FIND_SQL =
    "SELECT url, normalized_url, depth FROM links WHERE normalized_url = ?1";

void bind_optional(Statement& stmt, int index, const std::optional<std::int64_t>& value)
{
    if (value)
        stmt.bind_int(index, *value);
    else
        stmt.bind_null(index);
}

// Binds a visit's details to parameters 3 to 11 of VISIT_SQL or PAGE_VISIT_SQL.
void bind_visit(Statement& stmt, const VisitDetails& visit)
{
    stmt.bind_int(3, visit.ok ? 1 : 0);
    bind_optional(stmt, 4, visit.status_code);
    stmt.bind_view(5, visit.content_type);
    stmt.bind_view(6, visit.error_text);
    stmt.bind_view(7, visit.final_url);
    stmt.bind_int(8, visit.redirects);
    bind_optional(stmt, 9, visit.first_status);
    bind_optional(stmt, 10, visit.response_ms);
    bind_optional(stmt, 11, visit.body_bytes);
}

// The statements that insert 1 to ROWS rows of one page at once: `head` (the INSERT up to its
// VALUES), then for each row the crawl ?1, the page ?2 and `own` parameters of the row's own,
// numbered on from ?3. Running a statement costs about as much as the row it inserts, and a
// page holds dozens of references and anchors.
template <std::size_t ROWS>
class RowsStatements {
public:
    RowsStatements(std::string_view head, std::size_t own) : _own(own)
    {
        for (std::size_t n = 1; n <= ROWS; ++n) {
            std::string& sql = _sql[n];
            sql = head;
            for (std::size_t row = 0; row < n; ++row) {
                sql += row == 0 ? "(?1, ?2" : ", (?1, ?2";
                for (std::size_t k = 0; k < own; ++k)
                    sql += ", ?" + std::to_string(3 + own * row + k);
                sql += ')';
            }
        }
    }
    const char* operator[](std::size_t rows) const { return _sql[rows].c_str(); }

    /// Inserts `rows` of one page, ROWS at most a statement; `bind(statement, parameter, row)`
    /// binds a row's own values from that parameter on.
    template <class Row, class Bind>
    void insert(Connection& db, std::int64_t crawl_id, std::int64_t page_id,
                const std::vector<Row>& rows, Bind bind) const
    {
        for (std::size_t first = 0; first < rows.size(); first += ROWS) {
            const std::size_t count = std::min(ROWS, rows.size() - first);
            Statement& insert = db.cached((*this)[count]);
            insert.bind_int(1, crawl_id);
            insert.bind_int(2, page_id);
            for (std::size_t row = 0; row < count; ++row)
                bind(insert, 3 + static_cast<int>(_own * row), rows[first + row]);
            insert.run();
        }
    }

private:
    std::array<std::string, ROWS + 1> _sql;
    std::size_t _own;
};

// References whose targets are known: each row's target, kind and fragment.
const RowsStatements<REFERENCE_ROWS>& references_by_id_sql()
{
    static const RowsStatements<REFERENCE_ROWS> statements(
        "INSERT OR IGNORE INTO link_refs (crawl_id, page_id, target_id, kind, fragment) VALUES ",
        3);
    return statements;
}

// References kept until their targets have rows: each row's target URL, kind and fragment.
const RowsStatements<REFERENCE_ROWS>& pending_sql()
{
    static const RowsStatements<REFERENCE_ROWS> statements(
        "INSERT INTO pending_refs (crawl_id, page_id, target, kind, fragment) VALUES ", 3);
    return statements;
}

// A page's anchors: each row's name.
const RowsStatements<ANCHOR_ROWS>& anchors_sql()
{
    static const RowsStatements<ANCHOR_ROWS> statements(
        "INSERT OR IGNORE INTO anchors (crawl_id, page_id, name) VALUES ", 1);
    return statements;
}

// A reference whose target's row is known, as its row in link_refs holds it.
struct KnownReference {
    std::int64_t target_id;
    std::string_view kind;
    std::string_view fragment;

    auto operator<=>(const KnownReference&) const = default;
};

// Inserts a page's rows in the order of their keys, which is the order of the table: a page
// crawled last has the table's last keys, so that each row goes in after the one before it, on
// the same leaf, instead of a search of the tree. (Strings compare as bytes, as SQLite's BINARY
// collation does.)
void insert_known_references(Connection& db, std::int64_t crawl_id, std::int64_t page_id,
                             std::vector<KnownReference>& rows)
{
    std::sort(rows.begin(), rows.end());
    references_by_id_sql().insert(db, crawl_id, page_id, rows,
                                  [](Statement& insert, int at, const KnownReference& r) {
                                      insert.bind_int(at, r.target_id);
                                      insert.bind_view(at + 1, r.kind);
                                      insert.bind_view(at + 2, r.fragment);
                                  });
}

void insert_pending_references(Connection& db, std::int64_t crawl_id, std::int64_t page_id,
                               const std::vector<const PageReference*>& rows)
{
    pending_sql().insert(db, crawl_id, page_id, rows,
                         [](Statement& insert, int at, const PageReference* r) {
                             insert.bind_view(at, r->target);
                             insert.bind_view(at + 1, r->kind);
                             insert.bind_view(at + 2, r->fragment);
                         });
}

void insert_anchors(Connection& db, std::int64_t crawl_id, std::int64_t page_id,
                    const std::vector<std::string>& anchors)
{
    std::vector<std::string_view> names(anchors.begin(), anchors.end());
    std::sort(names.begin(), names.end());
    anchors_sql().insert(
        db, crawl_id, page_id, names,
        [](Statement& insert, int at, std::string_view name) { insert.bind_view(at, name); });
}

PendingLink read_pending(const Statement& stmt, bool with_id = false)
{
    return {stmt.column_text(0), stmt.column_text(1), stmt.column_int(2),
            with_id ? stmt.column_int(3) : 0};
}

}  // namespace

std::int64_t History::begin_crawl(const CrawlStart& start)
{
    std::int64_t id = 0;
    _db.with_writer("record a crawl", [&](Connection& db) {
        // A crawl writes its references without the index by target, which index_references
        // makes again once it ends; a re-check writes those of a few pages, which keeping the
        // index costs less than making it again.
        if (start.kind != "recheck")
            db.exec(DROP_TARGET_INDEX_SQL);
        Statement& stmt = db.cached(BEGIN_SQL);
        stmt.bind_text(1, start.kind);
        bind_optional(stmt, 2, start.continues);
        stmt.bind_text(3, start.seed);
        stmt.bind_text(4, start.settings);
        stmt.run();
        Statement& last = db.cached(LAST_ID_SQL);
        const ResetGuard reset(last);
        if (last.step())
            id = last.column_int(0);
    });
    return id;
}

void History::end_crawl(std::int64_t crawl_id, std::string_view outcome,
                        std::string_view error_text, std::int64_t pages_fetched,
                        const Counts& counts)
{
    _db.with_writer("record the end of a crawl", [&](Connection& db) {
        db.cached(RESOLVE_PENDING_SQL).run();
        db.cached(DROP_RESOLVED_SQL).run();
        db.cached(DROP_PENDING_SQL).run();
        Statement& stmt = db.cached(END_SQL);
        stmt.bind_int(1, crawl_id);
        stmt.bind_text(2, outcome);
        if (error_text.empty())
            stmt.bind_null(3);
        else
            stmt.bind_text(3, error_text);
        stmt.bind_int(4, pages_fetched);
        stmt.bind_int(5, counts.total);
        stmt.bind_int(6, counts.visited);
        stmt.bind_int(7, counts.internal);
        stmt.bind_int(8, counts.external);
        stmt.bind_int(9, counts.ok);
        stmt.bind_int(10, counts.errors);
        stmt.run();
    });
}

void History::index_references()
{
    _db.with_writer("index the references by target",
                    [](Connection& db) { db.exec(TARGET_INDEX_SQL); });
}

void History::record_visit(std::int64_t crawl_id, std::string_view normalized_url,
                           const VisitDetails& visit)
{
    _db.with_writer("record a visit",
                    [&](Connection& db) { write_visit(db, crawl_id, normalized_url, visit); });
}

void History::record_page(std::int64_t crawl_id, std::string_view page, const VisitDetails* visit,
                          const std::vector<PageReference>& references,
                          const std::vector<std::string>& anchors)
{
    _db.with_writer("record the links of a page", [&](Connection& db) {
        write_page(db, crawl_id, page, visit, references, anchors);
    });
}

void History::write_page(Connection& db, std::int64_t crawl_id, std::string_view page,
                         const VisitDetails* visit, const std::vector<PageReference>& references,
                         const std::vector<std::string>& anchors, std::int64_t page_id)
{
    {
        // The page's row must exist; by id that is a look-up of the row's own key.
        Statement& find = db.cached(page_id != 0 ? PAGE_ID_BY_ID_SQL : PAGE_ID_SQL);
        const ResetGuard reset(find);
        if (page_id != 0)
            find.bind_int(1, page_id);
        else
            find.bind_view(1, page);
        if (!find.step())
            return;
        page_id = find.column_int(0);
    }
    if (visit) {
        Statement& stmt = db.cached(PAGE_VISIT_SQL);
        stmt.bind_int(1, crawl_id);
        stmt.bind_int(2, page_id);
        bind_visit(stmt, *visit);
        stmt.run();
    }
    // References whose target row is known (the caller's, or the page itself) go in by id, in
    // statements of many rows; the others look their target up one by one, and those whose
    // target may still get a row in this crawl wait for it when it has none yet (in
    // statements of many rows too), so that a reference is in link_refs as soon as its target
    // has a row, should the crawl never end.
    std::vector<KnownReference> known;
    known.reserve(references.size());
    std::vector<const PageReference*> waiting;
    for (const PageReference& r : references) {
        if (r.target_id != 0 || r.target == page) {
            known.push_back({r.target_id != 0 ? r.target_id : page_id, r.kind, r.fragment});
            continue;
        }
        Statement& reference = db.cached(REFERENCE_SQL);
        reference.bind_int(1, crawl_id);
        reference.bind_int(2, page_id);
        reference.bind_view(3, r.target);
        reference.bind_view(4, r.kind);
        reference.bind_view(5, r.fragment);
        reference.run();
        if (r.may_wait && db.changes() == 0)
            waiting.push_back(&r);
    }
    insert_known_references(db, crawl_id, page_id, known);
    insert_pending_references(db, crawl_id, page_id, waiting);
    insert_anchors(db, crawl_id, page_id, anchors);
    if (!visit) {
        Statement& parsed = db.cached(PARSED_SQL);
        parsed.bind_int(1, crawl_id);
        parsed.bind_int(2, page_id);
        parsed.run();
    }
}

void History::write_visit(Connection& db, std::int64_t crawl_id, std::string_view normalized_url,
                          const VisitDetails& visit, std::int64_t link_id)
{
    Statement& stmt = db.cached(link_id != 0 ? VISIT_BY_ID_SQL : VISIT_SQL);
    stmt.bind_int(1, crawl_id);
    if (link_id != 0)
        stmt.bind_int(2, link_id);
    else
        stmt.bind_text(2, normalized_url);
    bind_visit(stmt, visit);
    stmt.run();
}

std::optional<std::int64_t> History::newest_crawl() const
{
    Statement& stmt = _db.reading_connection().cached(NEWEST_SQL);
    const ResetGuard reset(stmt);
    if (stmt.step() && !stmt.column_text(0).empty())
        return stmt.column_int(0);
    return std::nullopt;
}

std::vector<PendingLink> History::pending_links() const
{
    Statement& stmt = _db.reading_connection().cached(PENDING_SQL);
    const ResetGuard reset(stmt);
    std::vector<PendingLink> links;
    while (stmt.step())
        links.push_back(read_pending(stmt, true));
    return links;
}

void History::each_pending_link(const std::function<void(const PendingLink&)>& each) const
{
    Statement& stmt = _db.reading_connection().cached(PENDING_SQL);
    const ResetGuard reset(stmt);
    while (stmt.step())
        each(read_pending(stmt, true));
}

std::vector<PendingLink> History::pending_links(std::int64_t after, std::int64_t up_to,
                                                std::size_t count) const
{
    // Read now and then by any worker of a crawl: through a pooled connection, so that the
    // workers keep none of their own.
    std::vector<PendingLink> links;
    _db.with_lookup([&](Connection& db) {
        Statement& stmt = db.cached(PENDING_RANGE_SQL);
        const ResetGuard reset(stmt);
        stmt.bind_int(1, after);
        stmt.bind_int(2, up_to);
        stmt.bind_int(3, static_cast<std::int64_t>(count));
        while (stmt.step())
            links.push_back(read_pending(stmt, true));
    });
    return links;
}

std::optional<PendingLink> History::find_link(std::string_view normalized_url) const
{
    Statement& stmt = _db.reading_connection().cached(FIND_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_text(1, normalized_url);
    if (stmt.step())
        return read_pending(stmt);
    return std::nullopt;
}

void History::record_recheck_targets(std::int64_t crawl_id,
                                     const std::vector<std::string>& normalized_urls)
{
    _db.with_writer("record what a re-check fetches", [&](Connection& db) {
        Statement& stmt = db.cached(TARGET_SQL);
        for (const std::string& url : normalized_urls) {
            stmt.bind_int(1, crawl_id);
            stmt.bind_view(2, url);
            stmt.run();
        }
    });
}

std::vector<PendingLink> History::unfinished_recheck(std::int64_t crawl_id) const
{
    Connection& db = _db.reading_connection();
    // Back through the resumes to the re-check they continue; a chain that loops ends.
    std::optional<std::int64_t> id = crawl_id;
    bool recheck = false;
    for (int steps = 0; id && !recheck && steps < 100000; ++steps) {
        Statement& kind = db.cached(KIND_SQL);
        const ResetGuard reset(kind);
        kind.bind_int(1, *id);
        if (!kind.step() || (kind.column_text(0) != "recheck" && kind.column_text(0) != "resume"))
            return {};
        recheck = kind.column_text(0) == "recheck";
        if (!recheck)
            id = kind.column_optional(1);
    }
    if (!recheck)
        return {};
    Statement& stmt = db.cached(UNFINISHED_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_int(1, *id);
    std::vector<PendingLink> links;
    while (stmt.step())
        links.push_back(read_pending(stmt));
    return links;
}

}  // namespace sitelark
