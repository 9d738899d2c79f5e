// The catalogue's reads: each reading thread's connection, the pooled look-up connections, and
// the queries of `links`.

#include "catalogue/LinkDBReaders.h"
#include "catalogue/Broken.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkRow.h"
#include "catalogue/PageStore.h"
#include "text/Text.h"

#include <algorithm>

namespace sitelark {

namespace {

// The 21 columns by name, so that a row always comes back in the table's order.
#define SITELARK_ALL_COLUMNS                                                                 \
    "id, url, normalized_url, source_url, root_url, domain, scheme, path, query, fragment, " \
    "link_type, is_internal, was_queued, was_visited, visit_ok, status_code, content_type, " \
    "error_text, depth, discovered_at, visited_at"

// The id of the row of the normalized URL, else 0 when a row holds the URL; no row when neither.
constexpr const char* FIND_SQL =
    "SELECT id FROM links WHERE normalized_url = ?2 UNION ALL SELECT 0 FROM links WHERE url = ?1 "
    "LIMIT 1";
constexpr const char* FETCH_ALL_SQL = "SELECT " SITELARK_ALL_COLUMNS " FROM links ORDER BY id";
// The six tests share the one bound pattern ?1. A NULL column makes its own test NULL, which OR
// passes over, so a row without an error_text can still match on its url.
constexpr const char* FETCH_FILTERED_SQL =
    "SELECT " SITELARK_ALL_COLUMNS
    " FROM links "
    "WHERE url LIKE ?1 OR source_url LIKE ?1 OR link_type LIKE ?1 OR content_type LIKE ?1 "
    "OR domain LIKE ?1 OR error_text LIKE ?1 ORDER BY id";
constexpr const char* BROKEN_COUNT_SQL =
    "SELECT COUNT(*) FROM links WHERE " SITELARK_BROKEN_LINK_SQL;
// A comparison yields 1 or 0, so each SUM counts the rows where it holds. SUM skips NULL, so a row
// whose visit_ok is NULL adds nothing to ok, and over an empty table SUM itself is NULL, which
// COALESCE turns into 0.
constexpr const char* COUNTS_SQL =
    "SELECT COUNT(*), "
    "COALESCE(SUM(was_visited = 1), 0), "
    "COALESCE(SUM(is_internal = 1), 0), "
    "COALESCE(SUM(is_internal = 0), 0), "
    "COALESCE(SUM(visit_ok = 1), 0), "
    "COALESCE(SUM(error_text IS NOT NULL AND error_text <> ''), 0) "
    "FROM links";

#undef SITELARK_ALL_COLUMNS

// Parameters must be bound before the call. The guard resets the cached statement even when a step
// throws, so it can be bound and run again.
std::vector<LinkRow> read_rows(Statement& stmt)
{
    const ResetGuard reset(stmt);
    std::vector<LinkRow> rows;
    while (stmt.step())
        rows.push_back(stmt.column_row());
    return rows;
}

}  // namespace

// A look-up connection lent to the calling thread until this ends.
class LinkDB::Lookup {
public:
    explicit Lookup(const LinkDB& db) : _readers(*db._readers)
    {
        std::unique_lock guard(_readers.mutex);
        // With 8 hardware threads this is 16 connections, with 1 it is 4. It is also 4 when the
        // number of threads is unknown, as hardware_concurrency then returns 0.
        const std::size_t most = std::max(4u, 2 * std::thread::hardware_concurrency());
        // `lookups` counts the open connections, lent or idle, so a thread waits only when all
        // permitted ones are lent out.
        _readers.returned.wait(guard,
                               [&] { return !_readers.idle.empty() || _readers.lookups < most; });
        if (!_readers.idle.empty()) {
            _connection = std::move(_readers.idle.back());
            _readers.idle.pop_back();
            return;
        }
        // Counted before the mutex is released, so that threads opening connections at the same
        // time cannot together pass the limit.
        ++_readers.lookups;
        // Opening can wait on the file, and other threads must be able to take and return
        // connections meanwhile.
        guard.unlock();
        try {
            _connection = db._connect();
            // A negative size is in KiB: 64 KiB of page cache for each pooled connection.
            _connection->exec("PRAGMA cache_size = -64");
        } catch (...) {
            // The destructor does not run when the constructor throws, so the place is given back
            // here, and a waiting thread is woken to try in its turn.
            const std::lock_guard again(_readers.mutex);
            --_readers.lookups;
            _readers.returned.notify_one();
            throw;
        }
    }
    // The connection stays open and counted. Statements and snapshots on it must have ended by
    // now, so callers declare them after their Lookup.
    ~Lookup()
    {
        const std::lock_guard guard(_readers.mutex);
        _readers.idle.push_back(std::move(_connection));
        _readers.returned.notify_one();
    }
    Lookup(const Lookup&) = delete;
    Lookup& operator=(const Lookup&) = delete;

    Connection& operator*() const noexcept { return *_connection; }

private:
    Readers& _readers;
    std::unique_ptr<Connection> _connection;
};

// The mutex guards the map, not the connection, which the calling thread goes on using after the
// lock is released. If connecting throws, the slot stays empty and the thread's next call tries
// again.
Connection& LinkDB::_reader() const
{
    std::lock_guard guard(_readers->mutex);
    auto& slot = _readers->by_thread[std::this_thread::get_id()];
    if (!slot) {
        slot = _connect();
        // Reads scan the whole table; through a memory mapping they cost no system call per
        // page and keep no second copy of the pages.
        slot->exec("PRAGMA mmap_size = 1073741824");
    }
    return *slot;
}

std::vector<LinkDB::Found> LinkDB::stored_already(const std::vector<LinkKey>& links) const
{
    if (_diverted)
        return _diverted->stored_already(links);
    std::vector<Found> found(links.size());
    if (links.empty())
        return found;
    const Lookup lookup(*this);
    Connection& db = *lookup;
    // One read transaction for all: its locks are taken once and its pages read once.
    const ReadSnapshot snapshot(db);
    Statement& probe = db.cached(FIND_SQL);
    for (std::size_t i = 0; i < links.size(); ++i) {
        // Reset at the end of each round, because SQLite refuses new bindings on a statement that
        // is still being stepped.
        const ResetGuard reset(probe);
        probe.bind_text(1, links[i].url);
        probe.bind_text(2, links[i].normalized_url);
        // A link whose normalized_url is held by row 7 gives {true, 7}. One of which only the url
        // is stored gives {true, 0}, and no row leaves the default {false, 0}.
        if (probe.step())
            found[i] = {true, probe.column_int(0)};
    }
    return found;
}

void LinkDB::with_lookup(const std::function<void(Connection&)>& read) const
{
    // A nested look-up inside `read` would need a second connection while this one is held, and
    // could wait forever once all are lent.
    const Lookup lookup(*this);
    read(*lookup);
}

std::vector<LinkRow> LinkDB::fetch_all() const
{
    return read_rows(_reader().cached(FETCH_ALL_SQL));
}

std::vector<LinkRow> LinkDB::fetch_filtered(std::optional<std::string_view> search_text) const
{
    const std::string_view text = trim_unicode_space(search_text.value_or(std::string_view{}));
    if (text.empty())
        return fetch_all();
    std::string pattern;
    pattern.reserve(text.size() + 2);
    pattern += '%';
    pattern += text;
    pattern += '%';
    Statement& stmt = _reader().cached(FETCH_FILTERED_SQL);
    // "  pdf " has become "%pdf%" here. The pattern lives until read_rows has finished stepping.
    stmt.bind_text(1, pattern);
    return read_rows(stmt);
}

bool LinkDB::empty() const
{
    if (_diverted)
        return _diverted->empty();
    const Lookup lookup(*this);
    Statement& stmt = (*lookup).cached("SELECT 1 FROM links LIMIT 1");
    const ResetGuard reset(stmt);
    // A single step answers the question without counting the table: no row means no link.
    return !stmt.step();
}

std::int64_t LinkDB::broken_count() const
{
    Statement& stmt = _reader().cached(BROKEN_COUNT_SQL);
    const ResetGuard reset(stmt);
    return stmt.step() ? stmt.column_int(0) : 0;
}

Counts LinkDB::counts() const
{
    if (_diverted)
        return _diverted->counts();
    Statement& stmt = _reader().cached(COUNTS_SQL);
    const ResetGuard reset(stmt);
    Counts c;
    if (stmt.step()) {
        c.total = stmt.column_int(0);
        c.visited = stmt.column_int(1);
        c.internal = stmt.column_int(2);
        c.external = stmt.column_int(3);
        c.ok = stmt.column_int(4);
        c.errors = stmt.column_int(5);
    }
    return c;
}

}  // namespace sitelark
