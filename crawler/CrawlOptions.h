#pragma once

#include "base/Error.h"
#include "crawler/HttpClient.h"
#include "crawler/SeenLinks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

class ResponseCache;

/// What a crawl does with a link to another network location than the seed's.
enum class ExternalLinks {
    ignore,  ///< catalogued, never fetched
    check,   ///< catalogued and fetched once for its status; its body is never read for links
    follow,  ///< catalogued, fetched and crawled like an internal page
};

/// The most requests in flight a crawl may be given (the headless checker's limit; the window
/// offers fewer). Each is a worker thread with a kept connection, a few hundred kilobytes at most.
inline constexpr int MAX_WORKERS = 1000;

/// The settings of one crawl, the one description a SpiderEngine is made from. The defaults are
/// the window's crawl: ten workers, depth 25, external links ignored, robots.txt not read, no
/// rate limit, no patterns, no budget. Every field has its default, so that designated
/// initializers name only what differs: `{.workers = 4, .external = ExternalLinks::follow}`.
struct CrawlOptions {
    int workers = 10;
    int max_depth = 25;
    ExternalLinks external = ExternalLinks::ignore;

    /// Whether robots.txt is fetched per network location and obeyed.
    bool obey_robots = false;
    /// Requests a second per network location across all workers; 0 for no limit.
    double max_rate = 0;
    /// Retries of a request answered 429 or 503 (with Retry-After honoured up to
    /// max_retry_after); 0 for none.
    int retries = 0;
    std::chrono::seconds max_retry_after{60};

    /// RE2 patterns on the normalized URL: an excluded link is not catalogued; when include is
    /// not empty, a URL that matches none of its patterns is catalogued but not followed.
    std::vector<std::string> include{};
    std::vector<std::string> exclude{};

    /// At most this many URLs catalogued by the crawl; 0 for no limit.
    std::int64_t max_urls = 0;
    /// Wall-clock limit of the crawl; 0 for none. Both budgets end the crawl as Stop does.
    std::chrono::seconds time_limit{0};

    std::string user_agent{USER_AGENT};
    /// How long a transfer may go without a byte before it fails.
    std::chrono::milliseconds stall_limit{3000};

    /// Headers, cookies, TLS trust and proxy of every request; the defaults add nothing.
    RequestOptions request{};

    /// Answers kept from earlier crawls, asked before each request; null for none.
    std::shared_ptr<ResponseCache> cache{};

    /// What the links the crawl keeps in memory may cost (SeenLinks); beyond it the crawl looks
    /// links up in the catalogue. Not part of a crawl's record.
    std::size_t claims_memory = SeenLinks::SEEN_LINKS_MEMORY;
};

/// The name of an external-links mode: "ignore", "check" or "follow".
std::string_view to_string(ExternalLinks external) noexcept;

/// The options as one JSON object with stable keys (workers, max_depth, external, obey_robots,
/// max_rate, retries, max_retry_after_s, include, exclude, max_urls, time_limit_s, user_agent,
/// stall_limit_ms), for the record of a crawl. Never throws but std::bad_alloc.
std::string to_json(const CrawlOptions& options);

/// Settings of a crawl's record that cannot be read back.
class SettingsError : public Error {
public:
    using Error::Error;
};

/// The options `json` (as to_json writes them) holds, for a crawl that continues that one: a key
/// it lacks keeps the value of `defaults`, an unknown key is ignored. A text that is not a JSON
/// object, or a value of the wrong type or outside what a crawl runs with (workers 1 to
/// MAX_WORKERS, depth 0 to 100,000, a finite rate 0 to 1,000,000, retries 0 to 100, Retry-After 0
/// to 86,400 s, a budget of 0 or more URLs, a time limit 0 to 31,536,000 s, a stall limit 100 ms to
/// 3,600 s) throws SettingsError naming the key.
CrawlOptions crawl_options_from_json(std::string_view json, const CrawlOptions& defaults = {});

}  // namespace sitelark
