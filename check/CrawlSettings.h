#pragma once

#include "check/CheckOptions.h"

#include <string>
#include <utility>
#include <vector>

namespace sitelark {

/// The crawl's settings as the summary and the reports name them, passwords masked: for a
/// catalogue that records no crawls. Main thread.
std::vector<std::pair<std::string, std::string>> settings_of(const CheckOptions& o);

/// For --resume and --recheck: the settings `stored` with the crawl they continue, with the
/// settings given that change only how this run goes about it (said on stderr unless quiet).
/// A given setting that would change what is checked is refused: its message, naming the flag,
/// is returned ("" when none is). Throws SettingsError. Main thread.
std::string continue_with(CheckOptions& o, const std::string& stored);

}  // namespace sitelark
