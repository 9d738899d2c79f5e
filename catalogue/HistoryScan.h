#pragma once

// The catalogue read whole, row by row, for a report: which history tables it has, the chain of
// crawls, and each table's rows of one crawl. The report decides what the rows mean; the SQL
// stays here.

#include "catalogue/Connection.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sitelark {

class LinkDB;

/// Which of the crawl history's tables a catalogue has. A catalogue written before the history
/// existed, or by another program, may have only `links`.
struct HistoryTables {
    bool crawls = false;
    bool link_refs = false;
    bool visits = false;
    bool anchors = false;
    /// Whether `visits` says if the page was read as HTML (its `parsed` column).
    bool visits_parsed = false;
};

/// A crawl's place in a chain: its kind and the crawl it continues, if any.
struct CrawlStep {
    std::string kind;
    std::optional<std::int64_t> continues;
};

/// What a report's header shows of one crawl.
struct CrawlSummary {
    std::string kind;
    std::string seed;
    std::string settings;
    std::string started_at;
    std::string ended_at;
    std::string outcome;
    std::int64_t pages_fetched = 0;
    /// Whole seconds from start to end; nothing while running or when the process died.
    std::optional<std::int64_t> seconds;
};

/// One row of `links`, as a report reads it (texts as stored, passwords not masked).
struct LinkFacts {
    std::int64_t id = 0;
    std::string url;
    std::string source_url;
    std::string link_type;
    std::string fragment;
    bool internal = false;
    bool visited = false;
    bool ok = false;
    std::optional<std::int64_t> status;
    std::string error;
};

/// One row of `visits` of a crawl.
struct VisitFacts {
    std::int64_t link_id = 0;
    bool ok = false;
    std::optional<std::int64_t> status;
    std::string error;
    std::string final_url;
    std::int64_t redirects = 0;
    std::optional<std::int64_t> first_status;
    std::optional<std::int64_t> response_ms;
    /// Whether the page was read as HTML; false where the catalogue does not record it.
    bool parsed = false;
};

/// One row of `link_refs` of a crawl, read as asked: a crawl has millions, most of them
/// skipped on their ids, so the texts are read only when wanted. Valid during the callback.
class RefRow {
public:
    explicit RefRow(const Statement& stmt) : _stmt(stmt) {}
    std::int64_t page_id() const;
    std::int64_t target_id() const;
    bool has_fragment() const;
    std::string kind() const;
    std::string fragment() const;

private:
    const Statement& _stmt;
};

/// A consistent read of the catalogue through the calling thread's reading connection: one
/// read transaction from construction to destruction, so that a crawl running meanwhile cannot
/// show half its changes. Each query throws DatabaseError; those of a table the catalogue does
/// not have (see tables()) must not be asked. One thread; destroy before another read
/// transaction starts on the same thread.
class HistoryScan {
public:
    explicit HistoryScan(const LinkDB& db);

    const HistoryTables& tables() const { return _tables; }

    /// The newest crawl's id; nothing when no crawl is recorded.
    std::optional<std::int64_t> newest_crawl();
    /// Crawl `id`'s kind and what it continues; nothing when there is no such crawl.
    std::optional<CrawlStep> step(std::int64_t id);
    /// Crawl `id`'s header; nothing when there is no such crawl.
    std::optional<CrawlSummary> summary(std::int64_t id);

    /// Every row of `links`, id ascending.
    void for_each_link(const std::function<void(LinkFacts&&)>& row);
    /// The visits crawl `crawl` recorded.
    void for_each_visit(std::int64_t crawl, const std::function<void(VisitFacts&&)>& row);
    /// The references crawl `crawl` recorded, in the order they are stored.
    void for_each_ref(std::int64_t crawl, const std::function<void(const RefRow&)>& row);
    /// The fragment targets (page id, name) crawl `crawl` found declared.
    void for_each_anchor(std::int64_t crawl,
                         const std::function<void(std::int64_t page_id, std::string name)>& row);

private:
    Connection& _db;
    ReadSnapshot _snapshot;
    HistoryTables _tables;
};

}  // namespace sitelark
