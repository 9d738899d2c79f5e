#include "check/Continue.h"

namespace sitelark {

void start_continued(SpiderEngine& engine, const std::vector<std::string>& urls)
{
    // Wired when the engine has them: engine.resume() when urls is empty, else
    // engine.recheck(urls).
    (void)engine;
    throw CrawlError(urls.empty() ? "Resuming a crawl is not available yet in this build"
                                  : "Re-checking links is not available yet in this build");
}

}  // namespace sitelark
