#include "catalogue/Connection.h"

#include "catalogue/LinkDB.h"
#include "catalogue/LinkRow.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

namespace sitelark {

namespace {

// Frees a text that SQLite allocated, such as the error message of sqlite3_exec.
struct FreeText {
    void operator()(char* text) const noexcept { sqlite3_free(text); }
};

// How long a connection waits for a lock that another connection or process holds. Writes are
// one short statement each, so ordinary contention clears in milliseconds; the wait is long so
// that a reader beside many writers, or another program briefly holding the file, waits
// instead of failing.
constexpr int BUSY_TIMEOUT_MS = 30'000;
// How long a wait goes on before it is told: ordinary contention has cleared by then.
constexpr int NOTICE_AFTER_MS = 100;

// The pauses between the attempts of a busy wait, as SQLite's own busy timeout makes them: short
// at first, then 100 ms each.
constexpr int PAUSES_MS[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int PAUSE_COUNT = static_cast<int>(sizeof PAUSES_MS / sizeof PAUSES_MS[0]);

// SQLite's busy handler: called before each new attempt of a statement that found the file
// locked, `count` the attempts so far. Waits as sqlite3_busy_timeout would, telling the notice
// once the wait has gone on. Returns 0 to give up (SQLite then fails with SQLITE_BUSY).
int wait_while_busy(void* notice, int count) noexcept
{
    int waited = 0;
    for (int i = 0; i < std::min(count, PAUSE_COUNT); ++i)
        waited += PAUSES_MS[i];
    if (count > PAUSE_COUNT)
        waited += (count - PAUSE_COUNT) * PAUSES_MS[PAUSE_COUNT - 1];
    if (waited >= BUSY_TIMEOUT_MS)
        return 0;
    if (notice && waited >= NOTICE_AFTER_MS)
        static_cast<WaitNotice*>(notice)->waiting();
    const int pause =
        std::min(PAUSES_MS[std::min(count, PAUSE_COUNT - 1)], BUSY_TIMEOUT_MS - waited);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return 1;
}

}  // namespace

void WaitNotice::set_listener(std::function<void(const std::string&)> listener)
{
    const std::lock_guard guard(_mutex);
    _listener = std::move(listener);
}

void WaitNotice::waiting()
{
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard guard(_mutex);
    if (!_listener || (_told && now - *_told < std::chrono::milliseconds(BUSY_TIMEOUT_MS)))
        return;
    _told = now;
    try {
        _listener(_message);
    } catch (...) {
        // Telling is a courtesy: the wait goes on whatever the listener does.
    }
}

void throw_sqlite(sqlite3* db, int code, std::string_view what)
{
    std::string message(what);
    message += ": ";
    message += db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw DatabaseError(db ? sqlite3_extended_errcode(db) : code, message);
}

// ---------------------------------------------------------------------------------------------

void Statement::Finalize::operator()(sqlite3_stmt* stmt) const noexcept
{
    sqlite3_finalize(stmt);
}

Statement::Statement(sqlite3* db, std::string_view sql) : _db(db)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    _stmt.reset(stmt);
    if (rc != SQLITE_OK)
        throw_sqlite(db, rc, "cannot prepare \"" + std::string(sql) + "\"");
}

Statement::~Statement() = default;

namespace {

// `lifetime` is SQLITE_TRANSIENT (SQLite copies the text) or SQLITE_STATIC (it does not).
void bind(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text,
          sqlite3_destructor_type lifetime)
{
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    const char* data = text.data() ? text.data() : "";
    const int rc = sqlite3_bind_text64(stmt, index, data, text.size(), lifetime, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throw_sqlite(db, rc, "cannot bind a parameter");
}

}  // namespace

void Statement::bind_text(int index, std::string_view text)
{
    bind(_db, _stmt.get(), index, text, SQLITE_TRANSIENT);
}

void Statement::bind_view(int index, std::string_view text)
{
    bind(_db, _stmt.get(), index, text, SQLITE_STATIC);
}

void Statement::bind_int(int index, std::int64_t value)
{
    const int rc = sqlite3_bind_int64(_stmt.get(), index, value);
    if (rc != SQLITE_OK)
        throw_sqlite(_db, rc, "cannot bind a parameter");
}

void Statement::bind_null(int index)
{
    const int rc = sqlite3_bind_null(_stmt.get(), index);
    if (rc != SQLITE_OK)
        throw_sqlite(_db, rc, "cannot bind a parameter");
}

bool Statement::step()
{
    const int rc = sqlite3_step(_stmt.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Take the message before the reset, which may replace it.
    std::string message =
        std::string("cannot run \"") + sqlite3_sql(_stmt.get()) + "\": " + sqlite3_errmsg(_db);
    const int code = sqlite3_extended_errcode(_db);
    reset();
    throw DatabaseError(code, message);
}

void Statement::run()
{
    while (step()) {
    }
    reset();
}

void Statement::reset() noexcept
{
    sqlite3_reset(_stmt.get());
    sqlite3_clear_bindings(_stmt.get());
}

std::int64_t Statement::column_int(int index) const
{
    return sqlite3_column_int64(_stmt.get(), index);
}

std::optional<std::int64_t> Statement::column_optional(int index) const
{
    if (sqlite3_column_type(_stmt.get(), index) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(_stmt.get(), index);
}

std::string Statement::column_text(int index) const
{
    sqlite3_stmt* stmt = _stmt.get();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)))
                : std::string();
}

LinkRow Statement::column_row() const
{
    thread_local LinkRow::Builder builder;
    sqlite3_stmt* stmt = _stmt.get();
    const int n = sqlite3_column_count(stmt);
    if (n != static_cast<int>(COLUMN_COUNT))
        throw std::logic_error("a link row needs 21 columns");
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
            builder.add_null();
            break;
        case SQLITE_INTEGER:
            builder.add_int(sqlite3_column_int64(stmt, i));
            break;
        default: {
            // Texts, and whatever a foreign program stored in a column (a real, a blob),
            // read as text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            builder.add_text(std::string_view(
                text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
        }
        }
    }
    return builder.finish();
}

// ---------------------------------------------------------------------------------------------

struct Connection::Cache {
    std::unordered_map<const char*, std::unique_ptr<Statement>> statements;
};

namespace {

// A file URI for `path` with `immutable=1`: every byte that a URI gives a meaning to is
// percent-encoded, so any file name stays one path.
std::string immutable_uri(const std::string& path)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
            uri += '%';
            uri += HEX[c >> 4];
            uri += HEX[c & 0x0f];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

Connection::Connection(const std::string& path, OpenMode mode, WaitNotice* notice)
    : _cache(std::make_unique<Cache>())
{
    // SQLite counts the memory it holds under a global mutex on every allocation, for statistics
    // this program never reads. Only possible before SQLite starts; refused (and harmless) when
    // something else in the process started it first.
    static const int counting_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)counting_off;
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    std::string name = path;
    switch (mode) {
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWriteExisting:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    case OpenMode::Immutable:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = immutable_uri(path);
        break;
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    // Owned at once: a failed open may still have made a connection, which must be closed.
    _db.reset(db);
    if (rc != SQLITE_OK)
        throw DatabaseError(rc, "cannot open the catalogue " + path + ": " +
                                    (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
    sqlite3_busy_handler(db, &wait_while_busy, notice);
}

Connection::~Connection() = default;

void Connection::Close::operator()(sqlite3* db) const noexcept
{
    sqlite3_close_v2(db);
}

void Connection::exec(const char* sql)
{
    char* text = nullptr;
    const int rc = sqlite3_exec(_db.get(), sql, nullptr, nullptr, &text);
    const std::unique_ptr<char, FreeText> error(text);
    if (rc != SQLITE_OK)
        throw DatabaseError(sqlite3_extended_errcode(_db.get()),
                            std::string("cannot run \"") + sql +
                                "\": " + (error ? error.get() : sqlite3_errstr(rc)));
}

Statement& Connection::cached(const char* sql)
{
    auto& slot = _cache->statements[sql];
    if (!slot)
        slot = std::make_unique<Statement>(_db.get(), sql);
    return *slot;
}

std::int64_t Connection::changes() const noexcept
{
    return sqlite3_changes64(_db.get());
}

std::int64_t Connection::last_insert_rowid() const noexcept
{
    return sqlite3_last_insert_rowid(_db.get());
}

bool Connection::in_transaction() const noexcept
{
    return sqlite3_get_autocommit(_db.get()) == 0;
}

void Connection::rollback() noexcept
{
    if (in_transaction())
        sqlite3_exec(_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------------

Transaction::Transaction(Connection& db) : _db(db)
{
    _db.cached("BEGIN IMMEDIATE").run();
}

Transaction::~Transaction()
{
    if (!_committed)
        _db.rollback();
}

void Transaction::commit()
{
    _db.cached("COMMIT").run();
    _committed = true;
}

}  // namespace sitelark
