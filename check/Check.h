#pragma once

#include "check/CheckOptions.h"

namespace sitelark {

/// Runs one check as the options say: the crawl (with its progress line and Ctrl+C handling),
/// the summary on stdout and the reports. Returns the exit status: EXIT_CLEAN, EXIT_BROKEN,
/// EXIT_CANNOT_RUN, or 128 + the signal that interrupted it. Throws nothing but std::bad_alloc.
/// Main thread, before any other thread is started.
int run_check(const CheckOptions& options);

}  // namespace sitelark
