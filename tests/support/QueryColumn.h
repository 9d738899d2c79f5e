#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace sitelark::test {

/// One row of a query's result: each column as text, or nothing for NULL.
using SqlRow = std::vector<std::optional<std::string>>;

/// A connection of its own to the SQLite file at `path`, as another program would hold it, for a
/// test that holds a lock meanwhile: closed, and what it holds rolled back, however the test
/// ends. Opens an existing file for reading and writing (never creates one); a statement waits
/// up to `busy_ms` for another connection's lock before it fails. Throws std::runtime_error with
/// SQLite's message. One thread at a time.
class OtherConnection {
public:
    explicit OtherConnection(const std::string& path, int busy_ms = 0);
    /// Runs `sql`, one or more statements that yield no rows.
    void exec(const std::string& sql);
    /// Runs the one statement `sql` with `params` bound as text to ?1, ?2, ... and returns its
    /// rows. A statement that fails leaves an open transaction open.
    std::vector<SqlRow> query(const std::string& sql, const std::vector<std::string>& params = {});
    /// Whether a transaction is open on this connection.
    bool in_transaction() const noexcept;
    /// Closes the connection now; what it holds is rolled back unless committed.
    void close() noexcept { _db.reset(); }

private:
    struct Close {
        void operator()(sqlite3* db) const noexcept;
    };
    std::unique_ptr<sqlite3, Close> _db;
};

/// Runs `sql` on a connection of its own to the SQLite file at `path`, as another program would,
/// and returns the first column of every row as text ("NULL" for NULL). Throws
/// std::runtime_error with SQLite's message when the file cannot be opened or the query fails.
std::vector<std::string> query_column(const std::string& path, const std::string& sql);

/// The same with every column: each row's columns as text joined by "|", NULL as `null_text`.
std::vector<std::string> query_rows(const std::string& path, const std::string& sql,
                                    const std::string& null_text = "NULL");

/// Runs `sql`, one or more statements that yield no rows, in the same way. Throws
/// std::runtime_error with SQLite's message.
void exec_sql(const std::string& path, const std::string& sql);

}  // namespace sitelark::test
