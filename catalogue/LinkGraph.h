#pragma once

#include "catalogue/LinkDB.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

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

/// The questions a re-check asks of the catalogue: the newest crawl, and which URLs to fetch
/// again. (A report reads the whole history through HistoryScan.) Each query reads through the
/// calling thread's reading connection, sees what was committed and takes no lock; each throws
/// DatabaseError, newest_crawl() also for a catalogue opened read-only that has no history
/// tables.
class LinkGraph {
public:
    explicit LinkGraph(const LinkDB& db) : _db(db) {}

    /// The newest crawl, if any.
    std::optional<CrawlRecord> newest_crawl() const;

    /// The normalized URLs of every broken row of the catalogue (as catalogue/Broken.h defines
    /// it), id ascending: what a re-check of the broken links fetches.
    std::vector<std::string> broken_urls() const;
    /// The normalized URLs of every visited row, id ascending: what "re-check all" fetches.
    std::vector<std::string> visited_urls() const;

private:
    /// The single text column of `sql`'s rows, in order.
    std::vector<std::string> _urls(const char* sql) const;

    const LinkDB& _db;
};

}  // namespace sitelark
