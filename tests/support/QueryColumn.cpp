/*
 * Runs SQL against a SQLite file and hands the results back as text. The free functions open a
 * connection, do their work and close it again on each call, while OtherConnection keeps one open
 * so that locks and transactions last between calls. Every handle goes into a smart pointer before
 * the first check that can throw, so an error closes what was opened. Both query functions
 * prepare, step until no row is left, then tell a finished result from a failed one.
 */
#include "support/QueryColumn.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace sitelark::test {

namespace {

/// The rows of `sql`, each its first column or, with `all_columns`, every column joined by "|".
std::vector<std::string> query(const std::string& path, const std::string& sql, bool all_columns,
                               const std::string& null_text)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(path.c_str(), &raw);
    // Owned before the result is checked, because SQLite usually hands out a handle even when
    // opening fails: the message is read from it, and it still has to be closed.
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(raw));
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(raw));
    // Declared after `db` and so destroyed first: sqlite3_close refuses to close a connection that
    // still has an unfinalized statement.
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(stmt, &sqlite3_finalize);
    std::vector<std::string> out;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::string row;
        const int columns = all_columns ? sqlite3_column_count(stmt) : 1;
        for (int i = 0; i < columns; ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            // The separator precedes every column but the first: 1, NULL, 'x' becomes "1|NULL|x"
            // when `null_text` is "NULL".
            row += (i ? "|" : "") +
                   (text ? std::string(reinterpret_cast<const char*>(text)) : null_text);
        }
        out.push_back(std::move(row));
    }
    // The loop also ends on an error such as a lock held elsewhere; the rows read so far are then
    // dropped, not returned as if complete.
    if (step != SQLITE_DONE)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(raw));
    return out;
}

}  // namespace

std::vector<std::string> query_column(const std::string& path, const std::string& sql)
{
    return query(path, sql, false, "NULL");
}

std::vector<std::string> query_rows(const std::string& path, const std::string& sql,
                                    const std::string& null_text)
{
    return query(path, sql, true, null_text);
}

void exec_sql(const std::string& path, const std::string& sql)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(path.c_str(), &raw);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(raw));
    if (sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(raw));
}

void OtherConnection::Close::operator()(sqlite3* db) const noexcept
{
    sqlite3_close(db);
}

OtherConnection::OtherConnection(const std::string& path, int busy_ms)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // Stored before the check: a constructor that throws runs no destructor of its class, but the
    // finished member `_db` is still destroyed and closes the handle.
    _db.reset(raw);
    if (opened != SQLITE_OK)
        throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(raw));
    sqlite3_busy_timeout(raw, busy_ms);
}

void OtherConnection::exec(const std::string& sql)
{
    if (sqlite3_exec(_db.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(_db.get()));
}

std::vector<SqlRow> OtherConnection::query(const std::string& sql,
                                           const std::vector<std::string>& params)
{
    sqlite3* db = _db.get();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owned(stmt, &sqlite3_finalize);
    // SQLite numbers parameters from 1, so params[0] goes to ?1. SQLITE_TRANSIENT makes it take
    // its own copy of the text.
    for (std::size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<SqlRow> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        SqlRow& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            // NULL becomes an empty optional, which keeps it apart from an empty string.
            row.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                               : std::nullopt);
        }
    }
    if (step != SQLITE_DONE)
        throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
    return rows;
}

bool OtherConnection::in_transaction() const noexcept
{
    // SQLite switches autocommit off at BEGIN and on again at COMMIT or ROLLBACK, so 0 means a
    // transaction is open.
    return sqlite3_get_autocommit(_db.get()) == 0;
}

}  // namespace sitelark::test
