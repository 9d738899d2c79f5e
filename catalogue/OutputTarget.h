#pragma once

#include <string>

namespace sitelark {

/// What stands against writing a file that the user named (an export, a report) to a path.
enum class OutputTarget {
    writable,     ///< a regular file, or a name not taken yet
    catalogue,    ///< the catalogue or one of SQLite's files beside it
    not_regular,  ///< a named pipe, a device, a folder or a socket
};

/// Classifies `target` for a file written next to the catalogue at `db_path`. The catalogue counts
/// by identity, whatever the spelling: its database file, SQLite's "-wal", "-shm" and "-journal"
/// files and its crawl lock's "-lock" file by device and inode (so also through a symbolic link, a
/// hard link or another path), and a name not yet taken that would create one of them in the
/// catalogue's folder. Never opens a file; only stat() and readlink(). Any thread.
OutputTarget classify_output_target(const std::string& target, const std::string& db_path);

}  // namespace sitelark
