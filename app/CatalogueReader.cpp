#include "app/CatalogueReader.h"

#include "app/Guard.h"
#include "app/Inbox.h"
#include "text/Text.h"

namespace sitelark {

LineCounts read_line_counts(const LinkDB& db)
{
    LineCounts line;
    line.counts = db.counts();
    line.broken = db.broken_count();
    return line;
}

struct CatalogueReader::Shared {
    explicit Shared(QObject& owner) : inbox(owner) {}

    Inbox inbox;
    std::atomic<int> reads{0};
    // A counts query is queued and has not started: later requests join it.
    std::atomic<bool> counts_queued{false};
    // The statistics generation of the latest counts request.
    std::atomic<std::uint64_t> counts_tag{0};
};

CatalogueReader::CatalogueReader(std::shared_ptr<const LinkDB> catalogue, ShowCounts show_counts)
    : _catalogue(std::move(catalogue)),
      _shared(std::make_shared<Shared>(*this)),
      _show_counts(std::move(show_counts))
{
}

CatalogueReader::~CatalogueReader()
{
    // Reads still queued or running end on their own; their results go nowhere.
    _shared->inbox.close();
}

void CatalogueReader::rows_shown()
{
    ++_rows_generation;
}

void CatalogueReader::counts_shown()
{
    ++_counts_generation;
}

void CatalogueReader::_read(std::function<void(const LinkDB&, Shared&)> read)
{
    _read(_thread, std::move(read));
}

void CatalogueReader::_read(JobThread& thread, std::function<void(const LinkDB&, Shared&)> read)
{
    _shared->reads.fetch_add(1);
    try {
        // Nothing of this object is used on the reader thread: it may be gone by then.
        thread.post([catalogue = _catalogue, shared = _shared, read = std::move(read)]() mutable {
            read(*catalogue, *shared);
            read = nullptr;     // the rows it still held go here, on this thread
            catalogue.reset();  // before the count drops: this may be the last reference
            shared->reads.fetch_sub(1);
        });
    } catch (...) {
        _shared->reads.fetch_sub(1);
        throw;
    }
}

void CatalogueReader::read_live(std::string filter, ShowRows show)
{
    // At a million rows the query takes longer than a tick of the live refresh: a tick that
    // finds the last read still running skips.
    if (_live_read_running)
        return;
    _live_read_running = true;
    const std::uint64_t asked_at = _rows_generation;
    const auto shown = [this, asked_at, show = std::move(show)](std::vector<LinkRow> rows) {
        _live_read_running = false;
        if (asked_at != _rows_generation) {
            // A refresh since then showed newer rows, or rows of another filter.
            free_rows(std::move(rows));
            return;
        }
        ++_rows_generation;
        show(std::move(rows));
    };
    const auto failed = [this] { _live_read_running = false; };
    try {
        _read([filter = std::move(filter), shown, failed](const LinkDB& db, Shared& shared) {
            auto rows = std::make_shared<std::vector<LinkRow>>();
            bool read = false;
            run_guarded("table refresh", [&] {
                *rows = db.fetch_filtered(trim_unicode_space(filter));
                read = true;
            });
            run_guarded("live refresh", [&] {
                if (read)
                    shared.inbox.post([shown, rows] { shown(std::move(*rows)); });
                else
                    shared.inbox.post(failed);
            });
        });
    } catch (...) {
        _live_read_running = false;
        throw;
    }
}

void CatalogueReader::read_closing(std::string filter, ShowClosing show)
{
    // Reads asked for before the crawl ended bring rows older than these.
    const std::uint64_t asked_at = ++_rows_generation;
    const auto shown = [this, asked_at, show = std::move(show)](std::vector<LinkRow> rows,
                                                                std::optional<LineCounts> counts) {
        std::optional<std::vector<LinkRow>> fresh;
        if (asked_at == _rows_generation)
            fresh = std::move(rows);
        else
            free_rows(std::move(rows));  // a refresh since then showed rows at least as new
        if (counts)
            ++_counts_generation;
        show(std::move(fresh), counts);
    };
    _read([filter = std::move(filter), shown](const LinkDB& db, Shared& shared) {
        auto rows = std::make_shared<std::vector<LinkRow>>();
        bool read = false;
        run_guarded("table refresh", [&] {
            *rows = db.fetch_filtered(trim_unicode_space(filter));
            read = true;
        });
        if (!read)
            return;
        // Counted after the rows, so they count at least what the rows show.
        std::optional<LineCounts> counts;
        run_guarded("statistics", [&] { counts = read_line_counts(db); });
        run_guarded("table refresh", [&] {
            shared.inbox.post([shown, rows, counts] { shown(std::move(*rows), counts); });
        });
    });
}

std::function<void(const LinkDB&, CatalogueReader::Shared&)> CatalogueReader::_read_then_show(
    const char* where, Read read, std::function<void()> failed)
{
    return [where, read = std::move(read), failed = std::move(failed)](const LinkDB& db,
                                                                       Shared& shared) {
        std::function<void()> show;
        bool done = false;
        run_guarded(where, [&] {
            show = read(db);
            done = true;
        });
        run_guarded(where, [&] {
            if (done && show)
                shared.inbox.post([where, show] { run_guarded(where, show); });
            else if (!done && failed)
                shared.inbox.post([where, failed] { run_guarded(where, failed); });
        });
    };
}

void CatalogueReader::read_for(const char* where, Read read, std::function<void()> failed)
{
    _read(_read_then_show(where, std::move(read), std::move(failed)));
}

void CatalogueReader::read_whole_for(const char* where, Read read, std::function<void()> failed)
{
    _read(_whole_thread, _read_then_show(where, std::move(read), std::move(failed)));
}

void CatalogueReader::request_counts()
{
    _shared->counts_tag.store(_counts_generation);
    if (_shared->counts_queued.exchange(true))
        return;
    try {
        const auto shown = [this](const LineCounts& counts, std::uint64_t tag) {
            // Counts taken on the GUI thread since the request are at least as new.
            if (tag == _counts_generation)
                _show_counts(counts);
        };
        _read([shown](const LinkDB& db, Shared& shared) {
            // From here on a request queues another query: this one may miss its writes.
            shared.counts_queued.store(false);
            const std::uint64_t tag = shared.counts_tag.load();
            run_guarded("statistics update", [&] {
                const LineCounts counts = read_line_counts(db);
                shared.inbox.post([shown, counts, tag] { shown(counts, tag); });
            });
        });
    } catch (...) {
        _shared->counts_queued.store(false);
        throw;
    }
}

void CatalogueReader::free_rows(std::vector<LinkRow> rows) noexcept
{
    try {
        auto held = std::make_shared<std::vector<LinkRow>>(std::move(rows));
        _thread.post([held = std::move(held)]() mutable { held.reset(); });
    } catch (...) {
        // the rows go here instead
    }
}

bool CatalogueReader::busy() const noexcept
{
    return _shared->reads.load() > 0;
}

}  // namespace sitelark
