#pragma once

#include "check/CheckOptions.h"

#include <chrono>
#include <string>

namespace sitelark {

class LinkDB;

/// The time now in UTC, as the crawl history writes it ("YYYY-MM-DD HH:MM:SS"). Any thread.
std::string utc_now();

/// The summary, the annotations and the reports of the catalogue `db`, and the check's exit
/// status: 128 + `interrupted` for a signal, EXIT_CANNOT_RUN when a report cannot be written,
/// else EXIT_BROKEN, EXIT_CUT_SHORT or EXIT_CLEAN. `crawled`, `started` and `began` describe
/// this run's crawl for a catalogue that records none; `cut_short` names the budget that ended
/// it early. Throws DatabaseError when the catalogue cannot be read. Main thread.
int report_check(LinkDB& db, const CheckOptions& o, int interrupted, bool crawled,
                 const std::string& started, std::chrono::steady_clock::time_point began,
                 const std::string& cut_short);

/// --report-only over several catalogues: each read as it is, one summary each, one report of
/// every site; the exit status fails when any site's check does. Says on stderr what it cannot
/// read or write. Main thread.
int report_fleet(const CheckOptions& o);

}  // namespace sitelark
