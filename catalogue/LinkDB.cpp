#include "catalogue/LinkDB.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"
#include "catalogue/GroupCommit.h"
#include "catalogue/History.h"
#include "catalogue/LinkDBReaders.h"
#include "catalogue/PageStore.h"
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

constexpr const char* RESET_SQL = "DELETE FROM links";
// The crawl history goes with the links it refers to.
constexpr const char* RESET_HISTORY_SQL =
    "DELETE FROM link_refs; DELETE FROM visits; DELETE FROM anchors; DELETE FROM "
    "recheck_targets; DELETE FROM pending_refs; DELETE FROM crawls;";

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

}  // namespace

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

}  // namespace sitelark
