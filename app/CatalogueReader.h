#pragma once

#include "app/JobThread.h"
#include "catalogue/LinkDB.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sitelark {

/// What the statistics line shows: the catalogue's six counts and its broken links (as
/// catalogue/Broken.h defines them).
struct LineCounts {
    Counts counts;
    std::int64_t broken = 0;
};

/// The counts of the statistics line, read from `db` on the calling thread; throws
/// DatabaseError.
LineCounts read_line_counts(const LinkDB& db);

/// The window's reads of the catalogue beside the GUI thread: the table's rows during a crawl
/// and at its end, the statistics counts, and the freeing of the rows the table lets go. Owns
/// the reader thread (a JobThread: one long-lived thread, see there why) and decides which
/// results are still worth showing: a result asked for before the window showed something newer
/// is dropped. Reads of the whole link graph (a report over every reference, seconds at a
/// million) run on a second such thread with a reading connection of its own, so that the
/// table's reads and the narrow reads of other views never wait behind one. Every member runs on
/// the GUI thread, and results come back to it as queued calls on this object. A read that fails is
/// reported on the standard error stream and delivers nothing. Destroying the reader never waits:
/// reads in progress end on their own and deliver nothing more.
class CatalogueReader final : public QObject {
    Q_OBJECT

public:
    using ShowCounts = std::function<void(const LineCounts& counts)>;
    using ShowRows = std::function<void(std::vector<LinkRow> rows)>;
    /// The closing read's result: the rows when no refresh showed rows since it was asked for,
    /// and the counts when their query succeeded.
    using ShowClosing = std::function<void(std::optional<std::vector<LinkRow>> rows,
                                           std::optional<LineCounts> counts)>;

    /// Reads `catalogue`, which the reads keep alive; fresh counts go to `show_counts`. Throws
    /// std::system_error when the thread cannot start.
    CatalogueReader(std::shared_ptr<const LinkDB> catalogue, ShowCounts show_counts);
    ~CatalogueReader() override;
    CatalogueReader(const CatalogueReader&) = delete;
    CatalogueReader& operator=(const CatalogueReader&) = delete;

    /// The table now shows rows read on the GUI thread: row reads asked for before are stale.
    void rows_shown();
    /// The statistics line now shows counts taken on the GUI thread: counts asked for before
    /// are stale.
    void counts_shown();

    /// Reads the rows matching `filter` (trimmed) for the live refresh and hands them to `show`
    /// unless the table showed other rows since. Does nothing while the last live read runs.
    void read_live(std::string filter, ShowRows show);
    /// Reads the rows matching `filter` (trimmed) and then the counts, for the refresh that ends
    /// a crawl; live reads still running no longer count. `show` runs unless the rows could not
    /// be read.
    void read_closing(std::string filter, ShowClosing show);
    /// A read of its own for another view of the catalogue: `read` runs on the reader thread and
    /// returns what is to run on the GUI thread with its result (nothing for nothing). `where`
    /// names it when it fails: the failure is reported on the standard error stream and
    /// `failed`, when given, runs on the GUI thread instead.
    using Read = std::function<std::function<void()>(const LinkDB& db)>;
    void read_for(const char* where, Read read, std::function<void()> failed = {});
    /// As read_for, for a read of the whole link graph (or the freeing of one): it runs on the
    /// second thread, in order with the other reads posted there and beside those of read_for.
    void read_whole_for(const char* where, Read read, std::function<void()> failed = {});
    /// Asks for fresh counts; requests that arrive before the query starts make one query.
    void request_counts();
    /// Frees `rows` on the reader thread (at a million rows that takes tens of milliseconds),
    /// or here when even queueing fails. Never throws.
    void free_rows(std::vector<LinkRow> rows) noexcept;

    /// True while a read (rows or counts) has not ended; any thread.
    bool busy() const noexcept;

private:
    /// What the reader thread shares with this object; it may outlive it.
    struct Shared;

    /// Queues `read` (on `thread`, by default the reader thread, with the catalogue) and counts
    /// it as running until it has posted its result and let go of the catalogue.
    void _read(std::function<void(const LinkDB&, Shared&)> read);
    void _read(JobThread& thread, std::function<void(const LinkDB&, Shared&)> read);
    static std::function<void(const LinkDB&, Shared&)> _read_then_show(
        const char* where, Read read, std::function<void()> failed);

    std::shared_ptr<const LinkDB> _catalogue;
    std::shared_ptr<Shared> _shared;
    ShowCounts _show_counts;
    // Every time rows are shown counts: row reads remember the count when they were asked for.
    std::uint64_t _rows_generation = 0;
    // The same for the statistics line.
    std::uint64_t _counts_generation = 0;
    bool _live_read_running = false;
    // Last: no job runs before everything above is ready.
    JobThread _thread;
    // The reads of the whole graph.
    JobThread _whole_thread;
};

}  // namespace sitelark
