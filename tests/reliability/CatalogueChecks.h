#pragma once

#include <map>
#include <string>

namespace sitelark::test {

/// The states a catalogue row passes through, in order.
enum class RowState { inserted = 0, queued = 1, visited = 2 };

/// SQLite's PRAGMA integrity_check of the file at `path`: "ok", its findings, or why it could
/// not run.
std::string integrity_check(const std::string& path);

/// Every row's state by url, read on a connection of its own. A row whose columns fit none of
/// the states (say, visited but never queued, or a failed visit with a status) is named in
/// `bad_row`. A file without the table reads as an empty catalogue. False when the catalogue
/// cannot be read.
bool read_row_states(const std::string& path, std::map<std::string, RowState>& states,
                     std::string* bad_row = nullptr);

/// The crawl history's consistency with `links`, read on a connection of its own: "" when every
/// reference, visit and fragment target names a `links` row and a recorded crawl, and every
/// crawl that has an outcome has an end; else the first finding. A file without the history
/// tables is consistent.
std::string history_check(const std::string& path);

}  // namespace sitelark::test
