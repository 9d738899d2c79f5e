#pragma once

#include "catalogue/History.h"
#include "crawler/CrawlOptions.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sitelark {

class LinkDB;

/// The crawl's row in the catalogue's history: added as the crawl starts, ended once with its
/// outcome, and the first catalogue failure of a page's write, which makes that outcome
/// "failed". Owned by the crawl's engine: begin and end on the crawl thread, the rest from any
/// thread.
class CrawlEntry {
public:
    using Log = std::function<void(const std::string&)>;

    /// A record in `db` (which must outlive it); `log` hears why a write of it failed.
    CrawlEntry(LinkDB& db, Log log);

    /// Adds the row of a crawl of `kind` from `root_url` with `options`, continuing crawl
    /// `continues` when given. A failure is logged and leaves id 0; so does a read-only
    /// catalogue, silently.
    void begin(std::string_view kind, std::optional<std::int64_t> continues,
               const std::string& root_url, const CrawlOptions& options);
    /// Ends the row, once, with `outcome`, `error_text` and the pages fetched, then indexes the
    /// references by target (History::index_references); a failure is logged.
    void end(std::string_view outcome, std::string_view error_text,
             std::int64_t pages_fetched) noexcept;
    /// The row's id: 0 before begin, and when no row could be written.
    std::int64_t id() const noexcept { return _id; }

    /// Keeps `error` when it is the catalogue's (DatabaseError) and the first kept.
    void write_failed(const std::exception_ptr& error) noexcept;
    /// SQLite's message for the first write kept by write_failed, "" while none.
    std::string catalogue_failure() const;

private:
    LinkDB& _db;
    Log _log;
    History _history{_db};
    std::int64_t _id = 0;
    bool _ended = false;
    mutable std::mutex _failure_mutex;
    std::string _catalogue_failure;  // under _failure_mutex
};

}  // namespace sitelark
