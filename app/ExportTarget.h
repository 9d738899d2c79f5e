#pragma once

#include <string>

namespace sitelark {

/// What stands against writing an export to a path.
enum class ExportTarget {
    writable,     ///< a regular file, or a name not taken yet
    catalogue,    ///< the catalogue or one of SQLite's files beside it
    not_regular,  ///< a named pipe, a device, a folder or a socket
};

/// Classifies `target` for an export next to the catalogue at `db_path`. The catalogue counts by
/// identity, whatever the spelling: its database file and SQLite's "-wal", "-shm" and "-journal"
/// files by device and inode (so also through a symbolic link, a hard link or another path), and
/// a name not yet taken that would create one of them in the catalogue's folder. Never opens a
/// file; only stat() and readlink(). Any thread.
ExportTarget classify_export_target(const std::string& target, const std::string& db_path);

}  // namespace sitelark
