#pragma once

#include "catalogue/LinkDB.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// Stands for the newest crawl wherever a query takes a crawl id.
inline constexpr std::int64_t NEWEST_CRAWL = 0;

/// One row of `crawls`.
struct CrawlRecord {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::int64_t> continues;
    std::string seed;
    std::string settings;
    std::string started_at;
    std::string ended_at;  ///< "" while running, or when the process died
    std::string outcome;   ///< "" while running, or when the process died
    std::string error_text;
    std::int64_t pages_fetched = 0;
    std::optional<Counts> counts;  ///< at the end; nothing while running

    bool operator==(const CrawlRecord&) const = default;
};

/// A page that links to a target, and how.
struct Referrer {
    std::string page_url;
    std::string kind;
    std::string fragment;

    bool operator==(const Referrer&) const = default;
};

/// A broken target (as catalogue/Broken.h defines it) with the pages linking to it.
struct BrokenTarget {
    std::string url;
    std::string normalized_url;
    std::optional<std::int64_t> status_code;
    std::string error_text;
    std::vector<Referrer> referrers;  ///< page id ascending

    bool operator==(const BrokenTarget&) const = default;
};

/// A reference whose fragment the target page does not declare.
struct MissingFragment {
    std::string page_url;
    std::string target_url;
    std::string fragment;
    std::string kind;

    bool operator==(const MissingFragment&) const = default;
};

/// One row of `visits`, with the URL of its link.
struct VisitRecord {
    std::string url;
    std::string visited_at;
    bool ok = false;
    std::optional<std::int64_t> status_code;
    std::string content_type;
    std::string error_text;
    std::string final_url;
    std::int64_t redirects = 0;
    std::optional<std::int64_t> first_status;
    std::optional<std::int64_t> response_ms;
    std::optional<std::int64_t> body_bytes;

    bool operator==(const VisitRecord&) const = default;
};

/// The questions the crawl history answers. Each query reads through the calling thread's
/// reading connection, sees what was committed and takes no lock; each throws DatabaseError,
/// also for a catalogue opened read-only that has no history tables. A crawl id of NEWEST_CRAWL
/// means the newest crawl (no crawl recorded: empty results).
class LinkGraph {
public:
    explicit LinkGraph(const LinkDB& db) : _db(db) {}

    /// Every crawl, newest first.
    std::vector<CrawlRecord> crawls() const;
    /// The newest crawl, if any.
    std::optional<CrawlRecord> newest_crawl() const;

    /// The pages that link to `normalized_url` in the crawl, page id ascending.
    std::vector<Referrer> pages_linking_to(std::string_view normalized_url,
                                           std::int64_t crawl_id = NEWEST_CRAWL) const;
    /// The broken targets referenced in the crawl, with their referring pages, target id
    /// ascending; broken by the link's row (its last visit). One query.
    std::vector<BrokenTarget> broken_targets(std::int64_t crawl_id = NEWEST_CRAWL) const;
    /// The normalized URLs of every broken row of the catalogue (as catalogue/Broken.h defines
    /// it), id ascending: what a re-check of the broken links fetches.
    std::vector<std::string> broken_urls() const;
    /// The normalized URLs of every visited row, id ascending: what "re-check all" fetches.
    std::vector<std::string> visited_urls() const;
    /// References of the crawl whose fragment is not declared by the target page, where that
    /// page was answered below 400 and read as HTML in the same crawl ("top" counts as declared,
    /// as browsers scroll to the top for it); page, then target, then fragment.
    std::vector<MissingFragment> missing_fragments(std::int64_t crawl_id = NEWEST_CRAWL) const;
    /// The visits of the crawl, link id ascending.
    std::vector<VisitRecord> visits(std::int64_t crawl_id = NEWEST_CRAWL) const;
    /// The `limit` slowest visits of the crawl, slowest first.
    std::vector<VisitRecord> slowest(std::size_t limit, std::int64_t crawl_id = NEWEST_CRAWL) const;

private:
    /// The single text column of `sql`'s rows, in order.
    std::vector<std::string> _urls(const char* sql) const;
    /// `crawl_id`, or the newest crawl's for NEWEST_CRAWL (0 when there is none).
    std::int64_t _resolve(std::int64_t crawl_id) const;

    const LinkDB& _db;
};

}  // namespace sitelark
