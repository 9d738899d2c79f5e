#include "CatalogueChecks.h"

#include <sqlite3.h>

#include <string_view>

namespace sitelark::test {

bool read_row_states(const std::string& path, std::map<std::string, RowState>& states,
                     std::string* bad_row)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db,
                                 "SELECT url, was_queued, was_visited, visit_ok, status_code, "
                                 "content_type, error_text, visited_at FROM links",
                                 -1, &stmt, nullptr) == SQLITE_OK;
    if (!ok && std::string_view(sqlite3_errmsg(db)) == "no such table: links") {
        // A file made before its table was: an empty catalogue.
        sqlite3_close(db);
        return true;
    }
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const std::string url = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        const int queued = sqlite3_column_int(stmt, 1);
        const int visited = sqlite3_column_int(stmt, 2);
        const int visit_ok = sqlite3_column_int(stmt, 3);
        const bool has_status = sqlite3_column_type(stmt, 4) != SQLITE_NULL;
        const bool has_type = sqlite3_column_type(stmt, 5) != SQLITE_NULL;
        const auto* error = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 6));
        const bool has_time = sqlite3_column_type(stmt, 7) != SQLITE_NULL;
        bool well_formed;
        RowState state;
        if (visited == 0) {
            state = queued ? RowState::queued : RowState::inserted;
            well_formed = !visit_ok && !has_status && !has_type && !error && !has_time;
        } else {
            state = RowState::visited;
            well_formed = queued == 1 && has_time && has_type && error &&
                          (visit_ok ? has_status && *error == '\0' : !has_status && *error);
        }
        if (!well_formed && bad_row)
            *bad_row = url;
        states[url] = state;
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return ok;
}

std::string history_check(const std::string& path)
{
    struct Rule {
        const char* finding;
        const char* sql;  // counts the rows that break the rule
    };
    static constexpr Rule RULES[] = {
        {"a reference from a page without a row",
         "SELECT COUNT(*) FROM link_refs WHERE page_id NOT IN (SELECT id FROM links)"},
        {"a reference to a target without a row",
         "SELECT COUNT(*) FROM link_refs WHERE target_id NOT IN (SELECT id FROM links)"},
        {"a visit of a link without a row",
         "SELECT COUNT(*) FROM visits WHERE link_id NOT IN (SELECT id FROM links)"},
        {"a fragment target of a page without a row",
         "SELECT COUNT(*) FROM anchors WHERE page_id NOT IN (SELECT id FROM links)"},
        {"a record of a crawl without a row",
         "SELECT COUNT(*) FROM (SELECT crawl_id FROM link_refs UNION SELECT crawl_id FROM visits "
         "UNION SELECT crawl_id FROM anchors) WHERE crawl_id NOT IN (SELECT id FROM crawls)"},
        {"a crawl with an outcome but no end",
         "SELECT COUNT(*) FROM crawls WHERE outcome IS NOT NULL AND ended_at IS NULL"},
        {"a visit recorded in the history that the link's row does not show",
         "SELECT COUNT(*) FROM visits JOIN links ON links.id = visits.link_id "
         "WHERE links.was_visited = 0"},
    };
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    std::string result;
    for (const Rule& rule : RULES) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, rule.sql, -1, &stmt, nullptr) != SQLITE_OK) {
            const std::string_view message = sqlite3_errmsg(db);
            if (!message.starts_with("no such table"))
                result = "cannot check the history: " + std::string(message);
        } else if (sqlite3_step(stmt) != SQLITE_ROW) {
            result = "cannot check the history: " + std::string(sqlite3_errmsg(db));
        } else if (const auto count = sqlite3_column_int64(stmt, 0); count > 0) {
            result = std::to_string(count) + " times " + rule.finding;
        }
        sqlite3_finalize(stmt);
        if (!result.empty())
            break;
    }
    sqlite3_close(db);
    return result;
}

std::string integrity_check(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        result = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    else
        result = std::string("cannot run integrity_check: ") + sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

}  // namespace sitelark::test
