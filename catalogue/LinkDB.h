#pragma once

#include "base/Error.h"
#include "catalogue/LinkRow.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// An SQLite failure: carries SQLite's (extended) result code and names the operation.
class DatabaseError : public Error {
public:
    DatabaseError(int code, const std::string& message) : Error(message), _code(code) {}
    int code() const noexcept { return _code; }

private:
    int _code;
};

/// The six counts of the statistics line.
struct Counts {
    std::int64_t total = 0;
    std::int64_t visited = 0;
    std::int64_t internal = 0;
    std::int64_t external = 0;
    std::int64_t ok = 0;
    std::int64_t errors = 0;

    bool operator==(const Counts&) const = default;
};

class Connection;
class GroupCommit;
class PageStore;
class WaitNotice;
enum class OpenMode;

/// The link catalogue: the only code that touches the SQLite file. Creates the file, table and
/// index when missing. Writes are serialized by `lock()`; the writes of threads that arrive
/// together share one transaction (GroupCommit), and each returns after its commit. Reads take no
/// lock and see what was committed. Every operation may be called from any thread;
/// all of them throw DatabaseError with SQLite's message on failure.
class LinkDB {
public:
    /// How a catalogue is opened.
    enum class Access {
        /// For reading and writing: created when missing, given its tables and WAL mode.
        read_write,
        /// For reading only: nothing in the file is created or changed, and every write throws.
        read_only,
    };
    /// Told, on the waiting thread, that an operation waits for a lock of the file that another
    /// program holds: "waiting for {db_path}: another program holds its lock". The wait itself
    /// goes on (up to 30 s, then the operation fails with "database is locked").
    using WaitListener = std::function<void(const std::string& message)>;

    /// Opens the catalogue at `db_path`; throws DatabaseError, also when the file holds a `links`
    /// table of another shape (nothing in the file is changed then). With `read_write` a missing
    /// catalogue is created, and one that exists but cannot be written (the file or its folder
    /// is read-only) is opened read-only. With `read_only` the file must exist and hold a
    /// `links` table: a missing file, an empty one, another program's database or a file that
    /// is no database is refused. A catalogue opened read-only is read in its own journal mode
    /// (a WAL catalogue that cannot be shared, as in a read-only folder, is read as it is on
    /// disk). `on_wait` hears of the waits for other programs' locks, from opening on.
    explicit LinkDB(std::string db_path, Access access = Access::read_write,
                    WaitListener on_wait = {});
    ~LinkDB();
    LinkDB(const LinkDB&) = delete;
    LinkDB& operator=(const LinkDB&) = delete;

    /// Deletes every row; the id sequence stays.
    void reset();

    /// Inserts one link; true exactly when a new row was created (false when its url or
    /// normalized_url is stored already).
    bool insert_link(std::string_view url, std::string_view normalized_url,
                     std::string_view source_url, std::string_view root_url,
                     std::string_view domain, std::string_view scheme, std::string_view path,
                     std::string_view query, std::string_view fragment, std::string_view link_type,
                     bool is_internal, std::int64_t depth);

    /// A link for insert_link_queued and store_pages: the columns insert_link takes, and
    /// whether its row is stored queued. Every field names its column, so that two of them
    /// cannot be swapped unseen.
    struct NewLink {
        std::string_view url{};
        std::string_view normalized_url{};
        std::string_view source_url{};
        std::string_view root_url{};
        std::string_view domain{};
        std::string_view scheme{};
        std::string_view path{};
        std::string_view query{};
        std::string_view fragment{};
        std::string_view link_type{};
        bool is_internal = false;
        std::int64_t depth = 0;
        bool queued = false;
    };

    /// As insert_link, but the row it creates is marked queued in the same write (whatever
    /// `link.queued` says): for a caller that queues every link it is the first to store
    /// (insert_link, then mark_queued, in one transaction). A link stored already is left as it
    /// is.
    bool insert_link_queued(NewLink link);

    /// A visit for store_pages, as update_visit records it.
    struct Visit {
        std::string_view normalized_url;
        bool ok = false;
        std::optional<std::int64_t> status_code;
        std::string_view content_type;
        std::string_view error_text;
        std::int64_t link_id = 0;  // the row's id when known: the row is then found by it
    };
    using Unit = std::function<void(Connection&)>;
    /// The writes of one crawled page for store_pages: its visit (as update_visit) when given,
    /// then `links` in their order (each inserted as insert_link inserts it, without a look-up
    /// first), then `also` when given. The caller keeps what the views point to until
    /// store_pages returns.
    struct PageWrite {
        const Visit* visit = nullptr;
        std::vector<NewLink> links;
        Unit also;
        /// Set by store_pages: the id of each link's new row, 0 when it created none.
        std::vector<std::int64_t> created;
        /// Set by store_pages while `also` runs: the id of the row that a link of this page, or
        /// of a page before it in the same transaction, created for `normalized_url`; 0 when
        /// none did. Lets `also` refer to those rows by id without looking them up.
        std::function<std::int64_t(std::string_view normalized_url)> created_row;
        /// Set by store_pages: why nothing of the page was stored, or null.
        std::exception_ptr error;
    };
    /// The writes of many crawled pages in one write transaction that it may share with other
    /// threads' writes, returning once it committed: for a writer that stores the pages of
    /// many workers, who need not wait for it. When one of a page's writes fails, the page's writes
    /// are made again one by one up to the failing one, so what comes before it is kept, and
    /// `error` holds its error; the other pages are kept. When the transaction cannot begin or
    /// commit, or a failure ended it, every page gets the error and none is stored. Throws
    /// DatabaseError only when the catalogue is read-only.
    void store_pages(const std::vector<PageWrite*>& pages);

    /// A link as stored_already looks it up: its url and normalized_url.
    struct LinkKey {
        std::string_view url;
        std::string_view normalized_url;
    };
    /// What stored_already found of a link.
    struct Found {
        bool stored = false;  ///< a committed row holds its url or normalized_url
        std::int64_t id = 0;  ///< the id of the row holding its normalized_url, 0 for none

        bool operator==(const Found&) const = default;
    };
    /// For each link, whether a committed row holds its url or normalized_url, all read from one
    /// snapshot of a look-up connection (a few serve all threads), without the write lock. A link
    /// found here would be refused by insert_link; one not found may still be stored by the time it
    /// is inserted, which insert_link then says.
    std::vector<Found> stored_already(const std::vector<LinkKey>& links) const;

    /// Marks the row of `normalized_url` queued; no row, no change.
    void mark_queued(std::string_view normalized_url);

    /// Records a visit on the row of `normalized_url` (overwrites an earlier one); no row, no
    /// change. An absent status is stored as NULL.
    void update_visit(std::string_view normalized_url, bool ok,
                      std::optional<std::int64_t> status_code, std::string_view content_type,
                      std::string_view error_text = {});

    /// Every row, id ascending.
    std::vector<LinkRow> fetch_all() const;

    /// The rows matching the filter text (trimmed; empty means all), id ascending. Matching is
    /// SQLite's LIKE on "%text%" over url, source_url, link_type, content_type, domain and
    /// error_text, with bound parameters only.
    std::vector<LinkRow> fetch_filtered(std::optional<std::string_view> search_text = {}) const;

    /// The six counts.
    Counts counts() const;
    /// The rows of `links` that are broken, as catalogue/Broken.h defines it (the count the
    /// reports and sitelark-check's exit status go by). Reads through the calling thread's
    /// reading connection.
    std::int64_t broken_count() const;
    /// Whether the catalogue holds no link; read through a look-up connection.
    bool empty() const;

    /// The path given at construction.
    const std::string& db_path() const noexcept { return _db_path; }
    /// True when the catalogue was opened read-only; then every write throws DatabaseError.
    bool read_only() const noexcept;
    /// Replaces the listener of the waits for other programs' locks (see the constructor).
    void set_wait_listener(WaitListener on_wait);

    /// A reading connection of the calling thread (each thread keeps its own), for the
    /// catalogue's query classes: it sees what was committed and never takes the write lock.
    Connection& reading_connection() const { return _reader(); }

    /// Runs `read` on one of the pooled look-up connections (see stored_already), lent to the
    /// calling thread meanwhile: for a short read made now and then by any of many threads, which
    /// then keep no connection (and no page cache) of their own. `read` must not call back into
    /// the store's look-ups.
    void with_lookup(const std::function<void(Connection&)>& read) const;

    /// The store's write lock, held by the writing operations while they write.
    std::mutex& lock() const noexcept { return _lock; }

    /// Sends the crawl's pages to `store` in place of the file: store_pages, stored_already,
    /// counts and empty ask it from then on, and every other operation goes on as before. For
    /// the crawl benchmark's limit run. Call it before any thread uses the store; `store` must
    /// outlive it.
    void divert_pages(PageStore& store) noexcept { _diverted = &store; }

    /// write() for the catalogue's other writing classes: `body` runs on the writer connection
    /// in a write transaction it may share with other threads' writes, and is committed when
    /// this returns; when it throws, its statements are undone and the error rethrown. Throws
    /// DatabaseError, also when the catalogue is read-only (`what` names the refused operation).
    void with_writer(std::string_view what, const std::function<void(Connection&)>& body);
    /// Runs `unit` on the writing connection in a write transaction that it may share with the
    /// writes of other threads, and returns once that transaction committed (see GroupCommit:
    /// a unit that throws is undone alone and its error rethrown here; a unit may run more than
    /// once). The store's own writes go the same way, so a caller's statements commit with them.
    void write(const std::function<void(Connection&)>& unit);

private:
    class Readers;
    class Lookup;

    void _init_db();
    /// Throws unless the store may write; `what` names the refused operation.
    void _require_writable(std::string_view what) const;
    /// Opens a new connection to db_path with the store's settings.
    std::unique_ptr<Connection> _connect() const;
    Connection& _reader() const;
    /// insert_link and insert_link_queued: a look-up without the lock, then the insert.
    bool _insert(const NewLink& link);

    std::string _db_path;
    OpenMode _mode;
    std::unique_ptr<WaitNotice> _wait;  // before the connections, which tell it
    // Whether closing removes the -wal and -shm that reading made beside a WAL catalogue.
    bool _tidy_wal_files = false;
    mutable std::mutex _lock;
    std::unique_ptr<Connection> _writer;
    std::unique_ptr<Readers> _readers;
    std::unique_ptr<GroupCommit> _group;  // over _writer; made after it, destroyed before it
    PageStore* _diverted = nullptr;       // see divert_pages
};

}  // namespace sitelark
