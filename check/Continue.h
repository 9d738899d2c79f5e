#pragma once

#include "check/CheckOptions.h"
#include "crawler/SpiderEngine.h"

#include <string>
#include <vector>

namespace sitelark {

/// Starts `engine` on what the catalogue already holds instead of a fresh crawl: CheckMode::resume
/// continues the newest crawl where it stopped (its queued rows); the re-check modes visit
/// exactly `urls` again. Returns without waiting, like SpiderEngine::start. Throws CrawlError when
/// this build cannot continue a crawl, and what the engine throws. Crawl thread.
void start_continued(SpiderEngine& engine, CheckMode mode, const std::vector<std::string>& urls);

}  // namespace sitelark
