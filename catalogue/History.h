#pragma once

#include "catalogue/LinkDB.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

class Connection;

/// The tables of the crawl history, created beside `links` when missing: one row per crawl, the
/// references found on each crawled page, the details of each visit, the fragment targets
/// each HTML page declares and the rows each re-check was asked to fetch again. Pages and targets
/// are `links` rows by id, so a reference to a URL that has no row is never kept.
///
/// References are kept in the order a crawl finds them (by crawl and page). Their index by
/// target, `idx_link_refs_target`, is made when a crawl ends (index_references) and dropped
/// when the next one begins: a crawl writes twenty or so references for each page, and keeping
/// a second, randomly ordered index of them while it writes cost more than half of their
/// writing, where making it once at the end sorts them in a fraction of that. The reads of the
/// pages linking to one URL use the index when it is there and read the crawl's references
/// whole when it is not (during a crawl, after one that was killed). A re-check keeps it: it
/// writes the references of a few pages.
///
/// `pending_refs` holds the references of crawled pages whose target had no row when the page
/// was stored but may get one later in the crawl (a page at the deepest depth refers to a link
/// that a shallower page, stored later, catalogues). They are kept by the target's URL, in the
/// order they were written, and turned into `link_refs` rows by end_crawl: a killed crawl leaves
/// them for the crawl that resumes it.
inline constexpr const char* HISTORY_SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS crawls (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    continues INTEGER,
    seed TEXT NOT NULL,
    settings TEXT NOT NULL,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    outcome TEXT,
    error_text TEXT,
    pages_fetched INTEGER NOT NULL DEFAULT 0,
    total INTEGER, visited INTEGER, internal INTEGER, external INTEGER, ok INTEGER, errors INTEGER
);
CREATE TABLE IF NOT EXISTS link_refs (
    crawl_id INTEGER NOT NULL,
    page_id INTEGER NOT NULL,
    target_id INTEGER NOT NULL,
    kind TEXT NOT NULL,
    fragment TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (crawl_id, page_id, target_id, kind, fragment)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS visits (
    crawl_id INTEGER NOT NULL,
    link_id INTEGER NOT NULL,
    visited_at TEXT NOT NULL,
    ok INTEGER NOT NULL, status_code INTEGER, content_type TEXT, error_text TEXT,
    final_url TEXT, redirects INTEGER NOT NULL DEFAULT 0, first_status INTEGER,
    response_ms INTEGER, body_bytes INTEGER,
    parsed INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (crawl_id, link_id)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS anchors (
    crawl_id INTEGER NOT NULL, page_id INTEGER NOT NULL, name TEXT NOT NULL,
    PRIMARY KEY (crawl_id, page_id, name)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS pending_refs (
    crawl_id INTEGER NOT NULL,
    page_id INTEGER NOT NULL,
    target TEXT NOT NULL,
    kind TEXT NOT NULL,
    fragment TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS recheck_targets (
    crawl_id INTEGER NOT NULL, link_id INTEGER NOT NULL,
    PRIMARY KEY (crawl_id, link_id)
) WITHOUT ROWID;
)sql";

/// How a crawl began.
struct CrawlStart {
    std::string kind;                       ///< "crawl", "resume" or "recheck"
    std::optional<std::int64_t> continues;  ///< the crawl a resume or re-check continues
    std::string seed;                       ///< password masked
    std::string settings;                   ///< a JSON object
};

/// What one visit found, beyond what update_visit records on the link's row.
struct VisitDetails {
    bool ok = false;
    std::optional<std::int64_t> status_code;
    std::string content_type;
    std::string error_text;
    std::string final_url;  ///< where redirects ended ("" when the request failed)
    std::int64_t redirects = 0;
    std::optional<std::int64_t> first_status;
    std::optional<std::int64_t> response_ms;
    std::optional<std::int64_t> body_bytes;
};

/// One occurrence of a link on a page: its target's key, the kind of element, its fragment.
struct PageReference {
    std::string target;  ///< the target's normalized URL
    std::string kind;
    std::string fragment;  ///< as written after "#", "" for none
    /// The target's row id when the caller knows it, else 0: the target is then found by its
    /// normalized URL.
    std::int64_t target_id = 0;
    /// Whether the target may get its row later in the crawl: without target_id, a reference
    /// whose target has no row when the page is stored is then kept in `pending_refs` rather
    /// than left out.
    bool may_wait = false;

    bool operator==(const PageReference&) const = default;
};

/// A row left queued and unvisited, to be fetched by a crawl that resumes.
struct PendingLink {
    std::string url;
    std::string normalized_url;
    std::int64_t depth = 0;
    std::int64_t id = 0;  ///< the row's id
};

/// Writes the crawl history through a LinkDB: each call is one transaction under the store's
/// write lock. Thread-safe as LinkDB is; every call throws DatabaseError on failure, also when
/// the catalogue is read-only.
class History {
public:
    explicit History(LinkDB& db) : _db(db) {}

    /// Adds the row of a crawl that starts now; its id. Unless it is a re-check, drops the index
    /// of the references by target, in the same transaction.
    std::int64_t begin_crawl(const CrawlStart& start);
    /// Records how the crawl ended ("finished", "stopped" or "failed"), now, with the counts,
    /// in the transaction that records the pending references whose targets have rows now (of
    /// this crawl and of crawls before it that ended without it). Those whose targets have no
    /// row are kept while rows are left queued and unvisited, for a crawl that resumes, and
    /// dropped once none is, since then nothing will give them one.
    void end_crawl(std::int64_t crawl_id, std::string_view outcome, std::string_view error_text,
                   std::int64_t pages_fetched, const Counts& counts);
    /// Makes the index of the references by target, unless it is there: at the end of a crawl,
    /// after its last page is written (sorting a million references takes about a second).
    void index_references();
    /// Records the details of a visit of the row of `normalized_url` in the crawl (a later one
    /// in the same crawl overwrites); no row, no change.
    void record_visit(std::int64_t crawl_id, std::string_view normalized_url,
                      const VisitDetails& visit);
    /// Records, in one transaction, the details of the visit of the crawled page `page` when
    /// `visit` is given (as record_visit), its references and fragment targets, and marks its
    /// visit as read for them. References to targets without a row are left out, or kept
    /// pending when they may wait; anything of a page without a row is left out.
    void record_page(std::int64_t crawl_id, std::string_view page, const VisitDetails* visit,
                     const std::vector<PageReference>& references,
                     const std::vector<std::string>& anchors);
    /// record_visit's statement on `db`, for a caller that runs it in a write of its own.
    /// `link_id`, when not 0, is the row's id, which it is then found by.
    static void write_visit(Connection& db, std::int64_t crawl_id, std::string_view normalized_url,
                            const VisitDetails& visit, std::int64_t link_id = 0);
    /// record_page's statements on `db`, for a caller that runs them in a write of its own
    /// (LinkDB::store_pages with the links of the same page). `page_id`, when not 0, is the
    /// page's row id, which it is then found by.
    static void write_page(Connection& db, std::int64_t crawl_id, std::string_view page,
                           const VisitDetails* visit, const std::vector<PageReference>& references,
                           const std::vector<std::string>& anchors, std::int64_t page_id = 0);

    /// The newest crawl's id, if any crawl was recorded.
    std::optional<std::int64_t> newest_crawl() const;
    /// The rows queued and not visited, id ascending.
    std::vector<PendingLink> pending_links() const;
    /// The same rows one at a time, id ascending, none of them kept.
    void each_pending_link(const std::function<void(const PendingLink&)>& each) const;
    /// The rows queued and not visited whose ids lie in (after, up_to], id ascending, at most
    /// `count`.
    std::vector<PendingLink> pending_links(std::int64_t after, std::int64_t up_to,
                                           std::size_t count) const;
    /// The row of `normalized_url` as a link to fetch, if there is one.
    std::optional<PendingLink> find_link(std::string_view normalized_url) const;
    /// Records the rows of `normalized_urls` (those that exist) as what the re-check `crawl_id`
    /// fetches again, in one transaction.
    void record_recheck_targets(std::int64_t crawl_id,
                                const std::vector<std::string>& normalized_urls);
    /// When `crawl_id` is a re-check, or a resume of one (through any number of resumes): the
    /// rows that re-check was to fetch again and that no crawl since it began has visited, id
    /// ascending. Empty otherwise.
    std::vector<PendingLink> unfinished_recheck(std::int64_t crawl_id) const;

private:
    LinkDB& _db;
};

}  // namespace sitelark
