#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sitelark {

class LinkRow;

/// A prepared statement of one Connection. Reset and cleared on every run, so one can be kept
/// and reused. Used by one thread at a time, like its connection.
class Statement {
public:
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    /// Binds by 1-based index. Texts are copied (SQLITE_TRANSIENT), so views may die afterwards.
    void bind_text(int index, std::string_view text);
    /// Binds a text without copying it (SQLITE_STATIC): for the writes of a crawl, which bind
    /// many. The text must stay unchanged and alive until the statement is reset.
    void bind_view(int index, std::string_view text);
    void bind_int(int index, std::int64_t value);
    void bind_null(int index);

    /// Advances; true while a row is available. Throws DatabaseError.
    bool step();
    /// Runs a statement that yields no rows, then resets it. Throws DatabaseError.
    void run();
    /// Resets the statement and clears its bindings.
    void reset() noexcept;

    std::int64_t column_int(int index) const;
    /// A column as an integer, nothing for NULL.
    std::optional<std::int64_t> column_optional(int index) const;
    /// A column as text (empty for NULL).
    std::string column_text(int index) const;
    /// The current row as a LinkRow (its columns must be those of the table).
    LinkRow column_row() const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const noexcept;
    };

    sqlite3* _db;  // the connection's, which outlives its statements
    std::unique_ptr<sqlite3_stmt, Finalize> _stmt;
};

/// Resets a statement, clearing its bindings, when it goes out of scope however that happens,
/// so that a kept statement never stays in the middle of a run.
class ResetGuard {
public:
    explicit ResetGuard(Statement& stmt) noexcept : _stmt(stmt) {}
    ~ResetGuard() { _stmt.reset(); }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    Statement& _stmt;
};

/// How a Connection opens its file.
enum class OpenMode {
    /// Reading and writing, creating the file when missing.
    ReadWrite,
    /// Reading and writing a file that must exist.
    ReadWriteExisting,
    /// Reading only; the file must exist. A WAL file is read through its existing -shm.
    ReadOnly,
    /// Reading only, with no locking and no -wal or -shm: for a file that nobody can change,
    /// such as one in a read-only folder.
    Immutable,
};

/// Says that connections wait for a lock of their file that another connection or program
/// holds: told when a wait has gone on for a moment, at most once in a busy wait's length (so a
/// catalogue that stays locked is announced once a wait, not once a thread). Shared by the
/// connections of one file; any thread.
class WaitNotice {
public:
    /// `message` is what is told: for instance "waiting for sitelark.db: another program holds
    /// its lock".
    explicit WaitNotice(std::string message) : _message(std::move(message)) {}
    /// Who is told, on the waiting thread; nobody when empty.
    void set_listener(std::function<void(const std::string& message)> listener);
    /// Tells the listener, unless it was told within the last busy wait.
    void waiting();

private:
    std::string _message;
    std::mutex _mutex;
    std::function<void(const std::string&)> _listener;
    std::optional<std::chrono::steady_clock::time_point> _told;
};

/// One SQLite connection with the catalogue's settings; throws DatabaseError with SQLite's
/// message on every failure. Used by one thread at a time.
class Connection {
public:
    /// Opens the database at `path` (ReadWrite creates it when missing). A statement that finds
    /// the file locked waits for it up to 30 s; a wait that goes on is told to `notice` (which
    /// must outlive the connection) when given.
    explicit Connection(const std::string& path, OpenMode mode = OpenMode::ReadWrite,
                        WaitNotice* notice = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs one or more statements that yield no rows.
    void exec(const char* sql);
    /// A statement prepared once and kept for the connection's life; `sql` must be a literal.
    Statement& cached(const char* sql);
    /// Rows changed by the last statement.
    std::int64_t changes() const noexcept;
    /// The id of the row inserted last on this connection.
    std::int64_t last_insert_rowid() const noexcept;
    /// Whether a transaction is open.
    bool in_transaction() const noexcept;
    /// Rolls back the open transaction, if any; a failure is ignored (SQLite then rolls back
    /// itself when the connection closes).
    void rollback() noexcept;

private:
    struct Close {
        void operator()(sqlite3* db) const noexcept;
    };
    struct Cache;

    // Declared in this order so that the statements are finalized before their connection closes.
    std::unique_ptr<sqlite3, Close> _db;
    std::unique_ptr<Cache> _cache;
};

/// One write transaction: BEGIN IMMEDIATE when made, so that the wait for SQLite's write lock is
/// the busy wait (a deferred transaction that must upgrade its lock fails at once with
/// SQLITE_BUSY). commit() keeps the changes; a transaction left uncommitted, as when an exception
/// unwinds, is rolled back by the destructor, which throws nothing. Throws DatabaseError.
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Commits; throws DatabaseError (the destructor then rolls back).
    void commit();

private:
    Connection& _db;
    bool _committed = false;
};

/// One read transaction: BEGIN when made, so that every query until the end of the scope sees
/// the same committed state, and ended by the destructor (rolled back: it wrote nothing), however
/// the scope is left. Throws DatabaseError when it cannot begin.
class ReadSnapshot {
public:
    explicit ReadSnapshot(Connection& db) : _db(db) { _db.exec("BEGIN"); }
    ~ReadSnapshot() { _db.rollback(); }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

private:
    Connection& _db;
};

/// Throws DatabaseError for `code` with the connection's message, naming what was attempted.
[[noreturn]] void throw_sqlite(sqlite3* db, int code, std::string_view what);

}  // namespace sitelark
