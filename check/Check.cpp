/*
 * Takes one check from its options to an exit status: the inputs are read first, then the
 * catalogue is opened, crawled into unless only a report is wanted, and reported. Several
 * catalogues leave this path early for a joint report. The signal watcher's thread and the crawl
 * meet in one Interruption, whose number also decides the status when an exception ends the check.
 */
#include "check/Check.h"

#include "catalogue/LinkDB.h"
#include "check/CheckCrawl.h"
#include "check/CheckReport.h"
#include "check/CrawlRun.h"
#include "check/FolderSite.h"
#include "check/Inputs.h"
#include "check/Signals.h"
#include "crawler/ProcessLimits.h"
#include "report/ReportFile.h"
#include "text/Text.h"
#include "urls/UserInfo.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>

namespace sitelark {

int run_check(const CheckOptions& requested)
{
    // A copy, as crawl_site changes the options it is given.
    CheckOptions o = requested;
    Interruption interruption;
    // The number is stored before the lock is taken, and watch_crawl publishes its run before it
    // reads the number, so a signal that comes just before the crawl starts still stops it.
    SignalWatcher signals([&](int number) {
        interruption.number.store(number);
        std::lock_guard lock(interruption.mutex);
        if (interruption.running) {
            interruption.running->stop();
            interruption.running->wake();
        }
    });

    try {
        std::optional<FolderSite> folder;
        if (!take_inputs(o, folder) || !ready_to_check(o)) {
            return EXIT_CANNOT_RUN;
        }
        if (!o.more_dbs.empty()) {
            return report_fleet(o);
        }
        // Only a new crawl may begin without a catalogue; the other modes need one that exists.
        if (o.mode != CheckMode::crawl && !std::filesystem::exists(o.db)) {
            std::fprintf(stderr, "sitelark-check: no catalogue at %s\n", o.db.c_str());
            return EXIT_CANNOT_RUN;
        }
        raise_descriptor_limit();
        limit_malloc_arenas();
        init_http_library();
        // Reporting changes nothing in the file: another program's database, an empty file or a
        // catalogue made before the crawl history are read as they are, or refused.
        LinkDB db(o.db,
                  o.mode == CheckMode::report_only ? LinkDB::Access::read_only
                                                   : LinkDB::Access::read_write,
                  [](const std::string& message) {
                      std::fprintf(stderr, "sitelark-check: %s\n", message.c_str());
                  });
        const std::string started = utc_now();
        const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        std::string cut_short;
        const bool crawls = o.mode != CheckMode::report_only;
        if (crawls) {
            if (const auto status = crawl_site(db, o, interruption, began, cut_short)) {
                return *status;
            }
        }
        return report_check(db, o, interruption.number.load(), crawls, started, began, cut_short);
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: %s\n", o.db.c_str(), e.what());
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: the crawl cannot be continued: %s\n",
                     o.db.c_str(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sitelark-check: %s\n", mask_passwords_in_text(e.what()).c_str());
    }
    // Reached only after a caught exception: 130 when SIGINT (2) had come, EXIT_CANNOT_RUN when no
    // signal had.
    return interruption.cannot_run_status();
}

}  // namespace sitelark
