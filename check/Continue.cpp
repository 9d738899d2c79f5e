#include "check/Continue.h"

namespace sitelark {

void start_continued(SpiderEngine& engine, CheckMode mode, const std::vector<std::string>& urls)
{
    // Wired when the engine has them: engine.resume() for CheckMode::resume, else
    // engine.recheck(urls).
    (void)engine;
    (void)urls;
    throw CrawlError(mode == CheckMode::resume
                         ? "Resuming a crawl is not available yet in this build"
                         : "Re-checking links is not available yet in this build");
}

}  // namespace sitelark
