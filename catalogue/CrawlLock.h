#pragma once

#include "base/Error.h"

#include <string>

namespace sitelark {

/// The process that holds a catalogue's crawl lock, as far as it can be known.
struct CrawlLockHolder {
    long pid = 0;         ///< 0 when not known (a process of another PID namespace)
    std::string program;  ///< its program name; empty when not known

    /// "sitelark (pid 1234)", or "another process" when nothing is known.
    std::string describe() const;
};

/// A crawl lock that another process holds: the message names the catalogue and the holder.
class CrawlLockHeld : public Error {
public:
    CrawlLockHeld(const std::string& db_path, CrawlLockHolder holder);
    const CrawlLockHolder& holder() const noexcept { return _holder; }

private:
    CrawlLockHolder _holder;
};

/// The right to change a catalogue as a whole: to crawl into it (a crawl, a re-check, a resume)
/// or to clear it. One process at a time holds it; reading, filtering and exporting need none.
/// It is an operating-system lock (fcntl, a write lock on all of the file `lock_path(db_path)`,
/// which nothing else opens): it ends with its process, even one that was killed, so no stale
/// lock is ever left. Within one process the lock is shared: the crawls and clears of one
/// process never refuse each other (a stopped crawl may still be winding down when the next one
/// starts), and it is given back once the last of them lets go. Move-only. Any thread.
class CrawlLock {
public:
    /// Takes the lock of the catalogue at `db_path` at once, never waiting. Throws CrawlLockHeld
    /// when another process holds it, Error when the lock file cannot be opened or locked.
    explicit CrawlLock(const std::string& db_path);
    ~CrawlLock();
    CrawlLock(CrawlLock&& other) noexcept;
    CrawlLock& operator=(CrawlLock&& other) noexcept;
    CrawlLock(const CrawlLock&) = delete;
    CrawlLock& operator=(const CrawlLock&) = delete;

    /// The lock file of the catalogue at `db_path`: its real path (symbolic links resolved)
    /// with "-lock" added, beside SQLite's "-wal", "-shm" and "-journal". It stays in place.
    static std::string lock_path(const std::string& db_path);

private:
    void _release() noexcept;

    std::string _key;  // the lock file's identity in this process's table of held locks
};

}  // namespace sitelark
