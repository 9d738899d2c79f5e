/*
 * Inspects a catalogue file through connections of its own, apart from the store that wrote it.
 * One check classifies each link row by its flags and tests that the other columns agree, another
 * runs counting queries across the history tables, and the third asks SQLite about the file
 * itself. The two checks that return text turn exceptions into a message, so a caller can compare
 * the result with the expected string.
 */
#include "CatalogueChecks.h"

#include "support/QueryColumn.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace sitelark::test {

bool read_row_states(const std::string& path, std::map<std::string, RowState>& states,
                     std::string* bad_row)
{
    // Declared outside the try so that the rows outlive the connection, which closes before they
    // are examined.
    std::vector<SqlRow> rows;
    try {
        OtherConnection db(path, 5000);
        rows = db.query(
            "SELECT url, was_queued, was_visited, visit_ok, status_code, "
            "content_type, error_text, visited_at FROM links");
    } catch (const std::runtime_error& e) {
        // A file made before its table was: an empty catalogue.
        return std::string_view(e.what()).ends_with(": no such table: links");
    }
    // NULL counts as 0, so an unset flag reads the same as a cleared one.
    const auto as_int = [](const std::optional<std::string>& value) {
        return value ? std::stoi(*value) : 0;
    };
    for (const SqlRow& row : rows) {
        const std::string url = row[0].value_or("");
        const int queued = as_int(row[1]);
        const int visited = as_int(row[2]);
        const int visit_ok = as_int(row[3]);
        const bool has_status = row[4].has_value();
        const bool has_type = row[5].has_value();
        const std::optional<std::string>& error = row[6];
        const bool has_time = row[7].has_value();
        bool well_formed;
        RowState state;
        // An unvisited row must carry no trace of a visit: even an empty error text counts as one,
        // because only NULL passes.
        if (visited == 0) {
            state = queued ? RowState::queued : RowState::inserted;
            well_formed = !visit_ok && !has_status && !has_type && !error && !has_time;
        } else {
            state = RowState::visited;
            // Every visited row needs a time, a content type and an error text, though the last
            // two may be empty strings. Success then requires a status and an empty error; failure
            // requires no status and a non-empty error. A row with visit_ok 0 and status 404 is
            // therefore malformed.
            well_formed =
                queued == 1 && has_time && has_type && error &&
                (visit_ok ? has_status && error->empty() : !has_status && !error->empty());
        }
        // Later malformed rows overwrite earlier ones, so the last one found is named. When none
        // is found the caller's string stays as it was.
        if (!well_formed && bad_row)
            *bad_row = url;
        // A malformed row is still recorded, under the state its flags suggest, so the map covers
        // every url read.
        states[url] = state;
    }
    return true;
}

std::string history_check(const std::string& path)
{
    struct Rule {
        const char* finding;
        const char* sql;  // counts the rows that break the rule
    };
    // The order matters, since the first broken rule is the one reported. In the crawl rule UNION
    // drops duplicates, so its count is of distinct crawl ids, not of records.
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
    try {
        OtherConnection db(path, 5000);
        for (const Rule& rule : RULES) {
            std::vector<SqlRow> rows;
            try {
                rows = db.query(rule.sql);
            } catch (const std::runtime_error& e) {
                // A missing table skips just this rule and the remaining ones still run. Other
                // errors go to the outer handler, which reports them as a failed check.
                if (std::string_view(e.what()).find(": no such table") != std::string_view::npos)
                    continue;
                throw;
            }
            // The count arrives as text and is compared as such; three stray visits give "3 times
            // a visit of a link without a row".
            if (const std::string count = rows.at(0).at(0).value_or("0"); count != "0")
                return count + " times " + rule.finding;
        }
    } catch (const std::exception& e) {
        return std::string("cannot check the history: ") + e.what();
    }
    return "";
}

std::string integrity_check(const std::string& path)
{
    try {
        // Only the first result row is returned, which is "ok" or the first finding. An empty
        // result makes at() throw, and the handler below turns that into a message.
        return OtherConnection(path).query("PRAGMA integrity_check").at(0).at(0).value_or("");
    } catch (const std::exception& e) {
        return std::string("cannot run integrity_check: ") + e.what();
    }
}

}  // namespace sitelark::test
