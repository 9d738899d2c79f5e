#pragma once

#include "check/CheckOptions.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace sitelark {

class CrawlRun;
class LinkDB;

/// The signal that interrupted the check, and the crawl it stops; shared with the signal
/// watcher's thread.
struct Interruption {
    std::atomic<int> number{0};
    std::mutex mutex;
    CrawlRun* running = nullptr;

    void set_running(CrawlRun* run)
    {
        std::lock_guard lock(mutex);
        running = run;
    }
    /// The exit status of a check that ends now for want of a catalogue or a crawl.
    int cannot_run_status() const
    {
        return number.load() != 0 ? 128 + number.load() : EXIT_CANNOT_RUN;
    }
};

/// Crawls into `db` as `o` says: the catalogue readied (emptied for --fresh, the stored
/// settings taken for --resume and --recheck), locked for the crawl across processes and
/// watched until the crawl ends, with the progress line on stderr. Returns an exit status when
/// the check ends here (said on stderr); `cut_short` names the budget that ended the crawl
/// early. Throws what the crawl threw (DatabaseError, SettingsError...). Main thread.
std::optional<int> crawl_site(LinkDB& db, CheckOptions& o, Interruption& interruption,
                              std::chrono::steady_clock::time_point began, std::string& cut_short);

}  // namespace sitelark
