#pragma once

#include "crawler/CrawlOptions.h"
#include "crawler/HttpClient.h"
#include "crawler/MemoryBudget.h"
#include "crawler/RateLimiter.h"
#include "crawler/Robots.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace sitelark {

/// "scheme://host:port" of `url` (as written, folded to lower case, without user information):
/// the network location that robots.txt and the request rate apply to; "" when `url` cannot be
/// split.
std::string network_location(std::string_view url);

/// The seconds a Retry-After value asks for (delta-seconds or an HTTP date, counted from now);
/// nothing when it is neither.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value);

/// What a crawl does around each request for the sake of the servers it visits: robots.txt,
/// fetched once per network location (the first worker to need it fetches it and the others of
/// that location wait for it, bounded), the spacing of requests per location (the crawl's rate,
/// else robots.txt's Crawl-delay), and retries of responses 429 and 503 after their
/// Retry-After. With the default options it does nothing. Thread-safe; stop() from any thread.
class Politeness {
public:
    /// Takes the options, and where to tell what robots.txt said (any thread; may be empty);
    /// no input or output.
    explicit Politeness(const CrawlOptions& options,
                        std::function<void(const std::string&)> log = {});

    /// Opens the client that robots.txt is fetched through: the crawl's User-Agent and stall
    /// limit, at most five redirects, the body cut one byte beyond MAX_ROBOTS_BYTES. Before any
    /// worker starts. Throws HttpError.
    void open(std::shared_ptr<MemoryBudget> body_memory, const std::atomic<bool>* cancel);

    enum class Verdict { allowed, disallowed, unreachable, stopped };

    /// Whether robots.txt lets `url` be fetched (always allowed when robots.txt is not obeyed);
    /// `unreachable` when robots.txt could not be had (no connection, no answer, a server
    /// error): nothing of the location is fetched then, and `why` (when given) gets the
    /// failure, as a fetch of the URL would have reported it. `stopped` when stop() ended the wait.
    /// Throws nothing but std::bad_alloc.
    Verdict robots_verdict(const std::string& url, std::string* why = nullptr);

    /// Runs `request` for `url` once its location's turn comes, again after each 429 or 503 as
    /// long as retries are left (after the Retry-After, at most the crawl's cap; 1 s without
    /// one); nothing when stop() ended a wait. Throws what `request` throws.
    std::optional<HttpResponse> request(const std::string& url,
                                        const std::function<HttpResponse()>& request);

    /// Ends every wait, now and later.
    void stop();

private:
    struct Location {
        bool fetching = false;
        std::shared_ptr<const RobotsRules> rules;  // set once fetched
        std::string unreachable;  // why robots.txt could not be had, "" when it was
    };

    /// The rules of `location`, fetched at the first call; nullptr when stopped.
    std::shared_ptr<const RobotsRules> _rules_for(const std::string& location);
    /// The rules of robots.txt at `location`; disallow-all with `unreachable` set to the
    /// failure when no answer came.
    RobotsRules _fetch_robots(const std::string& location, std::string& unreachable);
    /// The spacing of requests to `location`.
    RateLimiter::Clock::duration _interval(const std::string& location);

    CrawlOptions _options;
    std::function<void(const std::string&)> _log;
    RateLimiter _limiter;
    std::shared_ptr<HttpClient> _robots_client;
    const std::atomic<bool>* _cancel = nullptr;
    std::mutex _mutex;
    std::condition_variable _fetched;
    bool _stopped = false;
    std::unordered_map<std::string, Location> _locations;
};

}  // namespace sitelark
