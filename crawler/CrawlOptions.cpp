#include "crawler/CrawlOptions.h"

#include <nlohmann/json.hpp>

namespace sitelark {

std::string_view to_string(ExternalLinks external) noexcept
{
    switch (external) {
    case ExternalLinks::ignore:
        return "ignore";
    case ExternalLinks::check:
        return "check";
    case ExternalLinks::follow:
        return "follow";
    }
    return "ignore";
}

std::string to_json(const CrawlOptions& options)
{
    const nlohmann::json json = {
        {"workers", options.workers},
        {"max_depth", options.max_depth},
        {"external", std::string(to_string(options.external))},
        {"obey_robots", options.obey_robots},
        {"max_rate", options.max_rate},
        {"retries", options.retries},
        {"max_retry_after_s", options.max_retry_after.count()},
        {"include", options.include},
        {"exclude", options.exclude},
        {"max_urls", options.max_urls},
        {"time_limit_s", options.time_limit.count()},
        {"user_agent", options.user_agent},
        {"stall_limit_ms", options.stall_limit.count()},
    };
    // Patterns and the User-Agent are the user's text: bytes that are not UTF-8 are replaced
    // rather than refused.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace sitelark
