/*
 * Decides for each URL whether robots.txt lets it be fetched, then paces and retries the request
 * itself. A URL is first reduced to its network location, the key for both the entries of
 * `_locations` and the limiter's slots. robots_verdict() fills a location's entry on first use and
 * request() reads the Crawl-delay from that same entry, so the delay is known only once a verdict
 * was asked for. `_mutex` guards the entries and `_stopped`, and is released while robots.txt is
 * fetched.
 */
#include "crawler/Politeness.h"

#include "text/Text.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace sitelark {
namespace {

/// How long a worker waits for another to fetch its location's robots.txt: a fetch ends
/// within its whole-request limit, so this is only a backstop.
constexpr auto ROBOTS_WAIT = std::chrono::seconds(120);
/// The wait before a retry when the response named none.
constexpr auto DEFAULT_RETRY_AFTER = std::chrono::seconds(1);

/// The path and query of `url` ("/" when there is no path), as robots.txt rules see it.
std::string_view path_of(std::string_view url)
{
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return "/";
    const std::size_t start = url.find_first_of("/?#", scheme + 3);
    if (start == std::string_view::npos || url[start] == '#')
        return "/";
    // Without a "#", the count wraps to a huge number, which substr() cuts at the end of the
    // string.
    return url.substr(start, url.find('#', start) - start);
}

}  // namespace

std::string network_location(std::string_view url)
{
    std::string bare(url);
    // Removed before the split, so that URLs differing only in their login share one location, and
    // no password gets into a key or a log line.
    if (const auto info = find_user_info(bare))
        bare.erase(info->begin, info->size + 1);
    const auto parts = split_url(bare);
    if (!parts || parts->netloc.empty())
        return {};
    return parts->scheme + "://" + fold_lower(parts->netloc);
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value)
{
    if (value.empty())
        return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        std::int64_t seconds = 0;
        // Thirteen digits or more give this cap unparsed, so from_chars() below cannot overflow
        // and its result needs no check.
        if (value.size() > 12)
            return std::chrono::seconds(std::int64_t{999'999'999'999});
        std::from_chars(value.data(), value.data() + value.size(), seconds);
        return std::chrono::seconds(seconds);
    }
    const std::string text(value);
    // curl_getdate() answers -1 for text it cannot read as a date.
    const std::time_t when = curl_getdate(text.c_str(), nullptr);
    if (when < 0)
        return std::nullopt;
    const std::time_t now = std::time(nullptr);
    // A date already past asks for no wait, never a negative one.
    return std::chrono::seconds(when > now ? static_cast<std::int64_t>(when - now) : 0);
}

Politeness::Politeness(const CrawlOptions& options, std::function<void(const std::string&)> log)
    : _options(options),
      _log(std::move(log))
{
}

void Politeness::open(std::shared_ptr<MemoryBudget> body_memory, const std::atomic<bool>* cancel)
{
    // Only the pointer is kept, so the flag must outlive the use of this object.
    _cancel = cancel;
    if (!_options.obey_robots)
        return;
    HttpSettings settings;
    settings.user_agent = _options.user_agent;
    settings.request = _options.request;
    settings.max_redirects = 5;
    // At most one robots.txt a worker is fetched at once.
    settings.max_connections =
        std::max(settings.max_connections, static_cast<std::size_t>(std::max(1, _options.workers)));
    // One byte beyond what is read, so that the parser can tell a file cut there.
    settings.max_body_bytes = MAX_ROBOTS_BYTES + 1;
    settings.cut_long_body = true;
    settings.body_memory = std::move(body_memory);
    _robots_client = std::make_shared<HttpClient>(std::move(settings), cancel);
}

Politeness::Verdict Politeness::robots_verdict(const std::string& url, std::string* why)
{
    if (!_options.obey_robots)
        return Verdict::allowed;
    const std::string location = network_location(url);
    const auto rules = _rules_for(location);
    if (!rules)
        return Verdict::stopped;
    if (rules->allowed(path_of(url)))
        return Verdict::allowed;
    // Rules that refuse a path look alike whether the server wrote them or a failed fetch left
    // disallow-all. The reason stored beside them tells the two apart.
    std::lock_guard lock(_mutex);
    const auto found = _locations.find(location);
    if (found == _locations.end() || found->second.unreachable.empty())
        return Verdict::disallowed;
    if (why)
        *why = found->second.unreachable;
    return Verdict::unreachable;
}

// The first caller marks the location as `fetching` and does the fetch; later ones wait until its
// `rules` are set. `fetching` is never reset, so a location is fetched once, whatever came of it.
std::shared_ptr<const RobotsRules> Politeness::_rules_for(const std::string& location)
{
    std::unique_lock lock(_mutex);
    Location& place = _locations[location];
    if (!place.rules && place.fetching) {
        // `_fetched` is shared by all locations, so a wake-up may be for another one; the
        // predicate looks at this location's rules only.
        const bool done = _fetched.wait_for(
            lock, ROBOTS_WAIT, [&] { return _stopped || _locations[location].rules != nullptr; });
        if (_stopped)
            return nullptr;
        // This answer is not stored: a later call still gets the real rules once the fetch ends.
        if (!done)
            return std::make_shared<const RobotsRules>(RobotsRules::disallow_all());
        return _locations[location].rules;
    }
    if (place.rules)
        return place.rules;
    place.fetching = true;
    // The fetch calls _interval(), which takes `_mutex` itself, so holding it here would deadlock.
    // It would also block the workers of every other location meanwhile.
    lock.unlock();
    std::shared_ptr<const RobotsRules> rules;
    std::string unreachable;
    try {
        rules = std::make_shared<const RobotsRules>(_fetch_robots(location, unreachable));
    } catch (...) {
        // Rules must be stored even after an unexpected exception, or the waiting workers would
        // sleep until ROBOTS_WAIT ran out.
        rules = std::make_shared<const RobotsRules>(RobotsRules::disallow_all());
    }
    lock.lock();
    // Reason and rules are set under one lock, so that robots_verdict() cannot see a failed
    // fetch's rules without its reason.
    _locations[location].unreachable = std::move(unreachable);
    _locations[location].rules = rules;
    const bool stopped = _stopped;
    lock.unlock();
    _fetched.notify_all();
    return stopped ? nullptr : rules;
}

RobotsRules Politeness::_fetch_robots(const std::string& location, std::string& unreachable)
{
    const std::string url = location + "/robots.txt";
    auto say = [&](const std::string& what) {
        // A fetch cut short by the crawl's stop tells nothing about the server.
        if (_log && !(_cancel && _cancel->load()))
            _log("[robots] " + url + " :: " + what);
    };
    // An empty location comes from a URL that network_location() could not split: there is no
    // server to ask, so no rule applies.
    if (!_robots_client || location.empty())
        return RobotsRules::allow_all();
    // robots.txt takes a slot like a page does: at a `max_rate` of 2 the first page follows it by
    // at least 0.5 s. No Crawl-delay is known yet.
    if (!_limiter.wait_turn(location, _interval(location)))
        return RobotsRules::disallow_all();
    try {
        auto handle = _robots_client->open_handle();
        const double timeout = std::chrono::duration<double>(_options.stall_limit).count();
        const HttpResponse response =
            handle->get(url, timeout, [](std::string_view, std::string_view) { return true; });
        if (response.status >= 200 && response.status < 300)
            return RobotsRules::parse(response.body);
        if (response.status >= 500) {
            say(std::to_string(response.status) + ", nothing of this location is fetched");
            // A server error makes robots.txt unreachable as a failed connection does: the
            // location's URLs fail for it, rather than pass as disallowed.
            unreachable = "Server error: robots.txt answered " + std::to_string(response.status) +
                          ", so nothing of its location was fetched";
            return RobotsRules::disallow_all();
        }
        // What remains is a status below 200 or from 300 to 499, such as 404: the server answered
        // but gave no rules.
        say(std::to_string(response.status) + ", everything is allowed");
        return RobotsRules::allow_all();
    } catch (const HttpError& e) {
        if (e.code() == static_cast<int>(CURLE_TOO_MANY_REDIRECTS)) {
            say("too many redirects, everything is allowed");
            return RobotsRules::allow_all();
        }
        say(std::string(e.what()) + ", nothing of this location is fetched");
        // No answer at all: the location's URLs fail for that reason, not for a rule.
        if (!(_cancel && _cancel->load()))
            unreachable = e.what();
        return RobotsRules::disallow_all();
    }
}

RateLimiter::Clock::duration Politeness::_interval(const std::string& location)
{
    // A set rate wins over Crawl-delay, even over a longer one. A `max_rate` of 4 gives 250 ms.
    if (_options.max_rate > 0)
        return std::chrono::duration_cast<RateLimiter::Clock::duration>(
            std::chrono::duration<double>(1.0 / _options.max_rate));
    if (!_options.obey_robots)
        return RateLimiter::Clock::duration::zero();
    std::lock_guard lock(_mutex);
    const auto found = _locations.find(location);
    if (found == _locations.end() || !found->second.rules || !found->second.rules->crawl_delay())
        return RateLimiter::Clock::duration::zero();
    return *found->second.rules->crawl_delay();
}

std::optional<HttpResponse> Politeness::request(const std::string& url,
                                                const std::function<HttpResponse()>& request)
{
    // With nothing to pace or retry, the limiter is left out, so stop() has no effect on this
    // path.
    if (_options.max_rate <= 0 && !_options.obey_robots && _options.retries <= 0)
        return request();
    const std::string location = network_location(url);
    int retries_left = _options.retries;
    while (true) {
        // The interval is read anew for each attempt.
        if (!_limiter.wait_turn(location, _interval(location)))
            return std::nullopt;
        HttpResponse response = request();
        // With `retries` at 2 at most three requests are made, and the last 429 or 503 goes back
        // to the caller as it came.
        if ((response.status != 429 && response.status != 503) || retries_left <= 0)
            return response;
        --retries_left;
        const auto asked = parse_retry_after(response.retry_after).value_or(DEFAULT_RETRY_AFTER);
        // Capped while still in seconds: the largest value parse_retry_after() gives would
        // overflow a clock counting nanoseconds.
        const auto wait = std::min<std::chrono::seconds>(asked, _options.max_retry_after);
        // Nothing sleeps here; the next wait_turn() does. The hold is on the location, so other
        // workers' later turns there are put off too.
        _limiter.hold_until(location, RateLimiter::Clock::now() + wait);
    }
}

void Politeness::stop()
{
    _limiter.stop();
    {
        // Set under the lock, so that a worker between testing `_stopped` and falling asleep
        // cannot miss the notification.
        std::lock_guard lock(_mutex);
        _stopped = true;
    }
    _fetched.notify_all();
}

}  // namespace sitelark
