#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace sitelark::bench {

/// Runs `insert` (one INSERT statement with parameters) `rows` times in one transaction on the
/// SQLite file `path`, straight through SQLite: filling a catalogue for a benchmark this way takes
/// seconds, not minutes. `bind(stmt, i)` binds row i's parameters. Throws std::runtime_error
/// with SQLite's message when a step fails.
inline void bulk_insert(const std::string& path, const char* insert, int rows,
                        const std::function<void(sqlite3_stmt*, int)>& bind)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    const auto check = [&](int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE)
            throw std::runtime_error("bulk_insert: " + std::string(sqlite3_errmsg(raw)));
    };
    check(opened);
    check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr));
    sqlite3_stmt* raw_stmt = nullptr;
    check(sqlite3_prepare_v2(raw, insert, -1, &raw_stmt, nullptr));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    for (int i = 0; i < rows; ++i) {
        bind(raw_stmt, i);
        check(sqlite3_step(raw_stmt));
        check(sqlite3_reset(raw_stmt));
    }
    stmt.reset();
    check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr));
}

}  // namespace sitelark::bench
