#pragma once

#include "check/CheckOptions.h"
#include "report/ReportData.h"

namespace sitelark {

/// Prints the summary of a catalogue's report on stdout: the counts, what a re-check changed,
/// the broken links, missing anchors and redirects (each list capped), and how the crawl ended
/// (`stopped` for one a signal interrupted). Coloured on a terminal unless NO_COLOR is set; a
/// failed write drops the rest. Throws nothing but std::bad_alloc. Main thread.
void print_summary(const ReportData& data, const CheckOptions& o, bool stopped);

/// Prints one GitHub Actions annotation on stdout for each broken link and linking page (an
/// error when --fail-on counts it, else a warning), and for each missing anchor. Throws nothing
/// but std::bad_alloc. Main thread.
void print_annotations(const ReportData& data);

}  // namespace sitelark
