#include "catalogue/LinkDB.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"
#include "catalogue/GroupCommit.h"
#include "catalogue/History.h"
#include "text/Text.h"

#include <sqlite3.h>  // result codes only: every call goes through Connection
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <unordered_map>

namespace sitelark {

namespace {

constexpr const char* CREATE_SQL = R"sql(
CREATE TABLE IF NOT EXISTS links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    url TEXT UNIQUE,
    normalized_url TEXT UNIQUE,
    source_url TEXT,
    root_url TEXT,
    domain TEXT,
    scheme TEXT,
    path TEXT,
    query TEXT,
    fragment TEXT,
    link_type TEXT,
    is_internal INTEGER DEFAULT 0,
    was_queued INTEGER DEFAULT 0,
    was_visited INTEGER DEFAULT 0,
    visit_ok INTEGER DEFAULT 0,
    status_code INTEGER,
    content_type TEXT,
    error_text TEXT,
    depth INTEGER DEFAULT 0,
    discovered_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    visited_at DATETIME
);
CREATE INDEX IF NOT EXISTS idx_links_visited ON links(was_visited, was_queued, is_internal);
)sql";

// The 21 columns by name, so that a row always comes back in the table's order.
#define SITELARK_ALL_COLUMNS                                                                 \
    "id, url, normalized_url, source_url, root_url, domain, scheme, path, query, fragment, " \
    "link_type, is_internal, was_queued, was_visited, visit_ok, status_code, content_type, " \
    "error_text, depth, discovered_at, visited_at"

constexpr const char* INSERT_SQL =
    "INSERT OR IGNORE INTO links (url, normalized_url, source_url, root_url, domain, scheme, "
    "path, query, fragment, link_type, is_internal, depth, was_queued) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
// The id of the row of the normalized URL, else 0 when a row holds the URL; no row when neither.
constexpr const char* FIND_SQL =
    "SELECT id FROM links WHERE normalized_url = ?2 UNION ALL SELECT 0 FROM links WHERE url = ?1 "
    "LIMIT 1";
constexpr const char* MARK_QUEUED_SQL = "UPDATE links SET was_queued = 1 WHERE normalized_url = ?1";
constexpr const char* UPDATE_VISIT_SQL =
    "UPDATE links SET was_visited = 1, visit_ok = ?2, status_code = ?3, content_type = ?4, "
    "error_text = ?5, visited_at = CURRENT_TIMESTAMP WHERE normalized_url = ?1";
constexpr const char* UPDATE_VISIT_BY_ID_SQL =
    "UPDATE links SET was_visited = 1, visit_ok = ?2, status_code = ?3, content_type = ?4, "
    "error_text = ?5, visited_at = CURRENT_TIMESTAMP WHERE id = ?1";
constexpr const char* RESET_SQL = "DELETE FROM links";
// The crawl history goes with the links it refers to.
constexpr const char* RESET_HISTORY_SQL =
    "DELETE FROM link_refs; DELETE FROM visits; DELETE FROM anchors; DELETE FROM "
    "recheck_targets; DELETE FROM crawls;";
constexpr const char* FETCH_ALL_SQL = "SELECT " SITELARK_ALL_COLUMNS " FROM links ORDER BY id";
constexpr const char* FETCH_FILTERED_SQL =
    "SELECT " SITELARK_ALL_COLUMNS
    " FROM links "
    "WHERE url LIKE ?1 OR source_url LIKE ?1 OR link_type LIKE ?1 OR content_type LIKE ?1 "
    "OR domain LIKE ?1 OR error_text LIKE ?1 ORDER BY id";
constexpr const char* BROKEN_COUNT_SQL =
    "SELECT COUNT(*) FROM links WHERE " SITELARK_BROKEN_LINK_SQL;
constexpr const char* COUNTS_SQL =
    "SELECT COUNT(*), "
    "COALESCE(SUM(was_visited = 1), 0), "
    "COALESCE(SUM(is_internal = 1), 0), "
    "COALESCE(SUM(is_internal = 0), 0), "
    "COALESCE(SUM(visit_ok = 1), 0), "
    "COALESCE(SUM(error_text IS NOT NULL AND error_text <> ''), 0) "
    "FROM links";

#undef SITELARK_ALL_COLUMNS

// One write in its own transaction: the statement runs, the transaction commits; on any failure
// it is rolled back and the error goes on.
template <typename Body>
auto write_transaction(Connection& db, Body&& body)
{
    Transaction transaction(db);
    auto result = body();
    transaction.commit();
    return result;
}

constexpr std::array<const char*, 21> COLUMNS = {
    "id",         "url",           "normalized_url", "source_url",  "root_url",     "domain",
    "scheme",     "path",          "query",          "fragment",    "link_type",    "is_internal",
    "was_queued", "was_visited",   "visit_ok",       "status_code", "content_type", "error_text",
    "depth",      "discovered_at", "visited_at"};

// Refuses a file whose `links` table lacks a column the store reads or writes, before anything
// in the file is changed: another program's database must not be switched to WAL or given an
// index. Without a `links` table the file is a new catalogue unless `must_exist`.
void check_shape(Connection& db, const std::string& path, bool must_exist)
{
    std::unordered_map<std::string, bool> found;
    try {
        Statement& info = db.cached("SELECT name FROM pragma_table_info('links')");
        const ResetGuard reset(info);
        while (info.step())
            found[info.column_text(0)] = true;
    } catch (const DatabaseError& e) {
        if ((e.code() & 0xff) != SQLITE_NOTADB)
            throw;
        throw DatabaseError(e.code(), "cannot open the catalogue " + path +
                                          ": it is not a Sitelark catalogue: file is not "
                                          "a database");
    }
    if (found.empty()) {
        if (must_exist)
            throw DatabaseError(SQLITE_ERROR, "cannot open the catalogue " + path +
                                                  ": it is not a Sitelark catalogue (it holds "
                                                  "no table links)");
        return;
    }
    std::string missing;
    for (const char* column : COLUMNS)
        if (!found.contains(column))
            missing += (missing.empty() ? "" : ", ") + std::string(column);
    if (!missing.empty())
        throw DatabaseError(SQLITE_ERROR, "cannot open the catalogue " + path +
                                              ": it is not a Sitelark catalogue (its table "
                                              "links has no column " +
                                              missing + ")");
}

// True when the file exists but this process may not write it or create files beside it (the
// -wal and -shm of a WAL database), as in a read-only folder or on a read-only mount.
bool cannot_write(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return false;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    return ::access(path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0;
}

std::vector<LinkRow> read_rows(Statement& stmt)
{
    const ResetGuard reset(stmt);
    std::vector<LinkRow> rows;
    while (stmt.step())
        rows.push_back(stmt.column_row());
    return rows;
}

bool write_link(Connection& db, const LinkDB::NewLink& link)
{
    Statement& stmt = db.cached(INSERT_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_view(1, link.url);
    stmt.bind_view(2, link.normalized_url);
    stmt.bind_view(3, link.source_url);
    stmt.bind_view(4, link.root_url);
    stmt.bind_view(5, link.domain);
    stmt.bind_view(6, link.scheme);
    stmt.bind_view(7, link.path);
    stmt.bind_view(8, link.query);
    stmt.bind_view(9, link.fragment);
    stmt.bind_view(10, link.link_type);
    stmt.bind_int(11, link.is_internal ? 1 : 0);
    stmt.bind_int(12, link.depth);
    stmt.bind_int(13, link.queued ? 1 : 0);
    stmt.run();
    return db.changes() > 0;
}

void write_visit(Connection& db, const LinkDB::Visit& visit)
{
    // By id, a look-up of the row's own key; by URL, one of the URL index first.
    Statement& stmt = db.cached(visit.link_id != 0 ? UPDATE_VISIT_BY_ID_SQL : UPDATE_VISIT_SQL);
    const ResetGuard reset(stmt);
    if (visit.link_id != 0)
        stmt.bind_int(1, visit.link_id);
    else
        stmt.bind_view(1, visit.normalized_url);
    stmt.bind_int(2, visit.ok ? 1 : 0);
    if (visit.status_code)
        stmt.bind_int(3, *visit.status_code);
    else
        stmt.bind_null(3);
    stmt.bind_view(4, visit.content_type);
    stmt.bind_view(5, visit.error_text);
    stmt.run();
}

}  // namespace

// Reading connections, one per reading thread, made on first use and closed with the store.
// A thread's connection is only ever used by that thread.
class LinkDB::Readers {
public:
    std::mutex mutex;
    std::unordered_map<std::thread::id, std::unique_ptr<Connection>> by_thread;
    // The connections of the look-ups made before an insert, lent to one thread at a time: a
    // look-up is short, so a few serve any number of workers, and a crawl's memory does not grow
    // with its workers (each connection keeps its schema, statements and cache). No memory
    // mapping, since the file grows at every checkpoint of a crawl and a mapping would then be
    // remapped and faulted in again; a small cache, since every commit empties it anyway.
    std::condition_variable returned;
    std::vector<std::unique_ptr<Connection>> idle;
    std::size_t lookups = 0;  // made so far, idle or lent
};

// A look-up connection lent to the calling thread until this ends.
class LinkDB::Lookup {
public:
    explicit Lookup(const LinkDB& db) : _readers(*db._readers)
    {
        std::unique_lock guard(_readers.mutex);
        const std::size_t most = std::max(4u, 2 * std::thread::hardware_concurrency());
        _readers.returned.wait(guard,
                               [&] { return !_readers.idle.empty() || _readers.lookups < most; });
        if (!_readers.idle.empty()) {
            _connection = std::move(_readers.idle.back());
            _readers.idle.pop_back();
            return;
        }
        ++_readers.lookups;
        guard.unlock();
        try {
            _connection = db._connect();
            _connection->exec("PRAGMA cache_size = -64");
        } catch (...) {
            const std::lock_guard again(_readers.mutex);
            --_readers.lookups;
            _readers.returned.notify_one();
            throw;
        }
    }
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

LinkDB::LinkDB(std::string db_path, Access access, WaitListener on_wait)
    : _db_path(std::move(db_path)),
      _mode(access == Access::read_only || cannot_write(_db_path) ? OpenMode::ReadOnly
                                                                  : OpenMode::ReadWrite),
      _wait(std::make_unique<WaitNotice>("waiting for " + _db_path +
                                         ": another program holds its lock")),
      _readers(std::make_unique<Readers>())
{
    _wait->set_listener(std::move(on_wait));
    if (_mode != OpenMode::ReadWrite) {
        std::error_code ec;
        if (!std::filesystem::exists(_db_path, ec))
            throw DatabaseError(SQLITE_CANTOPEN,
                                "cannot open the catalogue " + _db_path + ": no such file");
        // Reading a WAL catalogue that nobody has open makes SQLite's -wal and -shm beside it.
        _tidy_wal_files = access == Access::read_only && _mode == OpenMode::ReadOnly &&
                          !std::filesystem::exists(_db_path + "-wal", ec) &&
                          !std::filesystem::exists(_db_path + "-shm", ec);
        // A WAL catalogue that nobody has open has no -shm, and none can be made in a read-only
        // folder: SQLite then cannot open it for reading (on a read-only disk it cannot open
        // it; in a folder this process may not write, it cannot make the -wal), except as an
        // immutable file.
        try {
            check_shape(*_connect(), _db_path, true);
        } catch (const DatabaseError& e) {
            if ((e.code() & 0xff) != SQLITE_CANTOPEN && e.code() != SQLITE_READONLY_DIRECTORY &&
                e.code() != SQLITE_READONLY_CANTINIT)
                throw;
            _mode = OpenMode::Immutable;
            _tidy_wal_files = false;
            check_shape(*_connect(), _db_path, true);
        }
        return;
    }
    _writer = _connect();
    check_shape(*_writer, _db_path, false);
    // WAL lets readers and the writer work side by side; NORMAL syncs at checkpoints only, so a
    // power cut may lose the last commits but never damages the file.
    _writer->exec("PRAGMA journal_mode = WAL");
    _writer->exec("PRAGMA synchronous = NORMAL");
    // A checkpoint copies the WAL's pages into the file and syncs both, inside the commit that
    // crosses the limit and so under the write lock. At SQLite's default (1,000 pages) that was a
    // third of a crawl's commit time; at 16,384 pages (64 MiB of 4 KiB pages) a crawl checkpoints
    // a sixteenth as often, and a page written many times between two checkpoints is copied once.
    _writer->exec("PRAGMA wal_autocheckpoint = 16384");
    // The writer's page cache is 8 MiB, a bound, so that a crawl's memory does not grow with the
    // catalogue (the operating system's file cache serves the rest), but above SQLite's default
    // (2 MB): a transaction of a thousand pages dirties more than that of the URL index and the
    // tables, and what does not fit is spilled to the WAL mid-transaction and read back. For a
    // 12,049-page crawl 8 MiB cut the WAL writes from 64,348 to 29,004 and the reads from 50,791
    // to 5,357.
    _writer->exec("PRAGMA cache_size = -8192");
    _init_db();
    _group = std::make_unique<GroupCommit>(*_writer, _lock);
}

LinkDB::~LinkDB()
{
    _group.reset();
    _readers.reset();
    _writer.reset();
    if (!_tidy_wal_files)
        return;
    // A reading connection cannot remove the -wal and -shm that reading a WAL catalogue made:
    // the last connection to close removes them, and one that may write does when it closes,
    // with nothing to copy from an empty -wal into the file. Another program's connection, opened
    // meanwhile, keeps them.
    try {
        std::error_code ec;
        if (std::filesystem::file_size(_db_path + "-wal", ec) != 0 || ec)
            return;
        Connection tidy(_db_path, OpenMode::ReadWriteExisting);
        tidy.exec("SELECT 1 FROM sqlite_master LIMIT 1");  // opens the -wal, to close it
    } catch (const DatabaseError&) {
        // Left beside the catalogue, as any reader of it would leave them.
    }
}

void LinkDB::write(const std::function<void(Connection&)>& unit)
{
    _require_writable("write to the catalogue");
    _group->run(unit);
}

std::unique_ptr<Connection> LinkDB::_connect() const
{
    return std::make_unique<Connection>(_db_path, _mode, _wait.get());
}

void LinkDB::set_wait_listener(WaitListener on_wait)
{
    _wait->set_listener(std::move(on_wait));
}

bool LinkDB::read_only() const noexcept
{
    return _mode != OpenMode::ReadWrite;
}

void LinkDB::_require_writable(std::string_view what) const
{
    if (read_only())
        throw DatabaseError(SQLITE_READONLY, "cannot " + std::string(what) + ": the catalogue " +
                                                 _db_path + " is open read-only");
}

void LinkDB::_init_db()
{
    Transaction transaction(*_writer);
    _writer->exec(CREATE_SQL);
    _writer->exec(HISTORY_SCHEMA_SQL);
    transaction.commit();
}

void LinkDB::with_writer(std::string_view what, const std::function<void(Connection&)>& body)
{
    _require_writable(what);
    // Through the shared commits, like the store's own writes: a page's references cost no
    // commit of their own.
    _group->run(body);
}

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

void LinkDB::reset()
{
    _require_writable("clear the catalogue");
    std::lock_guard guard(_lock);
    write_transaction(*_writer, [&] {
        _writer->cached(RESET_SQL).run();
        _writer->exec(RESET_HISTORY_SQL);
        return 0;
    });
}

bool LinkDB::insert_link(std::string_view url, std::string_view normalized_url,
                         std::string_view source_url, std::string_view root_url,
                         std::string_view domain, std::string_view scheme, std::string_view path,
                         std::string_view query, std::string_view fragment,
                         std::string_view link_type, bool is_internal, std::int64_t depth)
{
    return _insert({url, normalized_url, source_url, root_url, domain, scheme, path, query,
                    fragment, link_type, is_internal, depth, false});
}

bool LinkDB::insert_link_queued(std::string_view url, std::string_view normalized_url,
                                std::string_view source_url, std::string_view root_url,
                                std::string_view domain, std::string_view scheme,
                                std::string_view path, std::string_view query,
                                std::string_view fragment, std::string_view link_type,
                                bool is_internal, std::int64_t depth)
{
    return _insert({url, normalized_url, source_url, root_url, domain, scheme, path, query,
                    fragment, link_type, is_internal, depth, true});
}

std::vector<LinkDB::Found> LinkDB::stored_already(const std::vector<LinkKey>& links) const
{
    std::vector<Found> found(links.size());
    if (links.empty())
        return found;
    const Lookup lookup(*this);
    Connection& db = *lookup;
    // One read transaction for all: its locks are taken once and its pages read once.
    db.exec("BEGIN");
    try {
        Statement& probe = db.cached(FIND_SQL);
        for (std::size_t i = 0; i < links.size(); ++i) {
            const ResetGuard reset(probe);
            probe.bind_text(1, links[i].url);
            probe.bind_text(2, links[i].normalized_url);
            if (probe.step())
                found[i] = {true, probe.column_int(0)};
        }
    } catch (...) {
        db.rollback();
        throw;
    }
    db.exec("COMMIT");
    return found;
}

void LinkDB::with_lookup(const std::function<void(Connection&)>& read) const
{
    const Lookup lookup(*this);
    read(*lookup);
}

bool LinkDB::_insert(const NewLink& link)
{
    _require_writable("store a link");
    // Most links a crawl meets are stored already. A look-up connection sees every committed
    // row without the write lock (WAL readers run beside the writer); its snapshot is taken
    // during this call, so a row it finds was stored then and the insert would have been
    // ignored. A row it misses may have been committed since: the insert decides, under the
    // lock.
    if (stored_already({{link.url, link.normalized_url}}).front().stored)
        return false;
    PageWrite page;
    page.links.push_back(link);
    store_pages({&page});
    if (page.error)
        std::rethrow_exception(page.error);
    return page.created.front() != 0;
}

namespace {

// One crawled page's writes. With `stepwise`, each write is made under a savepoint of its own and
// the first that fails ends the page, leaving the writes before it in place, as if each had been
// committed alone; its error is thrown.
void write_page(Connection& db, LinkDB::PageWrite& page, bool stepwise)
{
    const auto step = [&](auto&& write) {
        if (!stepwise) {
            write();
            return;
        }
        db.cached("SAVEPOINT write").run();
        try {
            write();
        } catch (const DatabaseError&) {
            if (db.in_transaction()) {
                db.cached("ROLLBACK TO write").run();
                db.cached("RELEASE write").run();
            }
            throw;
        }
        db.cached("RELEASE write").run();
    };
    if (page.visit)
        step([&] { write_visit(db, *page.visit); });
    for (std::size_t i = 0; i < page.links.size(); ++i)
        step([&] {
            if (write_link(db, page.links[i]))
                page.created[i] = db.last_insert_rowid();
        });
    if (page.also)
        step([&] { page.also(db); });
}

// Where each link of a transaction's pages is written: its page and place, by normalized URL
// (the first, when two pages write the same).
using LinkPlaces = std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>>;

// Gives a page's write its created_row for as long as this lives: while the page is written.
class CreatedRows {
public:
    CreatedRows(LinkDB::PageWrite& page, std::function<std::int64_t(std::string_view)> rows)
        : _page(page)
    {
        _page.created_row = std::move(rows);
    }
    ~CreatedRows() { _page.created_row = nullptr; }
    CreatedRows(const CreatedRows&) = delete;
    CreatedRows& operator=(const CreatedRows&) = delete;

private:
    LinkDB::PageWrite& _page;
};

}  // namespace

void LinkDB::store_pages(const std::vector<PageWrite*>& pages)
{
    if (pages.empty())
        return;
    _require_writable("record a visit");
    // Each page is a unit of the shared transaction: one that fails is undone alone (the
    // transaction is made again without it), which costs nothing while none fails. A savepoint
    // for each page would copy every page of the file it changes into a statement journal.
    std::vector<char> failed_inside(pages.size(), 0);
    LinkPlaces places;
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (std::size_t i = 0; i < pages[p]->links.size(); ++i)
            places.try_emplace(pages[p]->links[i].normalized_url, p, i);
    // The units run in order, each attempt of the transaction running again every unit not left
    // out, so a page before `p` that was not left out has written its links in this attempt.
    const auto created_row = [&](std::size_t p, std::string_view normalized_url) {
        const auto place = places.find(normalized_url);
        if (place == places.end())
            return std::int64_t{0};
        const auto [q, i] = place->second;
        if (q > p || failed_inside[q])
            return std::int64_t{0};
        return pages[q]->created[i];
    };
    std::vector<Unit> units;
    units.reserve(pages.size());
    for (std::size_t p = 0; p < pages.size(); ++p)
        units.emplace_back([&, p](Connection& db) {
            PageWrite& page = *pages[p];
            failed_inside[p] = 0;
            page.created.assign(page.links.size(), 0);
            const CreatedRows rows(page,
                                   [&, p](std::string_view url) { return created_row(p, url); });
            try {
                write_page(db, page, false);
            } catch (...) {
                failed_inside[p] = 1;
                throw;
            }
        });
    std::vector<const Unit*> handed;
    handed.reserve(units.size());
    for (const Unit& unit : units)
        handed.push_back(&unit);
    const std::vector<std::exception_ptr> errors = _group->run_all(handed);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        PageWrite& page = *pages[p];
        page.error = errors[p];
        if (!page.error)
            continue;
        page.created.assign(page.links.size(), 0);
        if (!failed_inside[p])
            continue;  // the transaction could not begin or commit: nothing of it was stored
        // Again write by write, so that what comes before the failing one is kept; the page's
        // own rows are the only ones it may refer to by id.
        try {
            _group->run([&](Connection& db) {
                page.error = nullptr;
                page.created.assign(page.links.size(), 0);
                const CreatedRows rows(page, [&](std::string_view url) {
                    for (std::size_t i = 0; i < page.links.size(); ++i)
                        if (page.links[i].normalized_url == url)
                            return page.created[i];
                    return std::int64_t{0};
                });
                try {
                    write_page(db, page, true);
                } catch (const DatabaseError&) {
                    if (!db.in_transaction())
                        throw;  // the failure ended the transaction: nothing can be kept
                    page.error = std::current_exception();
                }
            });
        } catch (const DatabaseError&) {
            page.error = std::current_exception();
            page.created.assign(page.links.size(), 0);
        }
    }
}

void LinkDB::mark_queued(std::string_view normalized_url)
{
    _require_writable("mark a link queued");
    _group->run([&](Connection& db) {
        Statement& stmt = db.cached(MARK_QUEUED_SQL);
        stmt.bind_text(1, normalized_url);
        stmt.run();
    });
}

void LinkDB::update_visit(std::string_view normalized_url, bool ok,
                          std::optional<std::int64_t> status_code, std::string_view content_type,
                          std::string_view error_text)
{
    const Visit visit{normalized_url, ok, status_code, content_type, error_text};
    PageWrite page;
    page.visit = &visit;
    store_pages({&page});
    if (page.error)
        std::rethrow_exception(page.error);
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
    stmt.bind_text(1, pattern);
    return read_rows(stmt);
}

bool LinkDB::empty() const
{
    const Lookup lookup(*this);
    Statement& stmt = (*lookup).cached("SELECT 1 FROM links LIMIT 1");
    const ResetGuard reset(stmt);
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
