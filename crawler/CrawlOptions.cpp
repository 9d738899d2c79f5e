/*
 * Turns the settings of a crawl into the JSON text of its history record, and reads such a text
 * back for a crawl that continues it. The two directions are tied only by key names and units: a
 * key spelled differently on one side would count as absent and leave the default in place without
 * an error. Reading fills a copy of the defaults, checks each value it takes, and either returns
 * the finished copy or throws SettingsError. The request options are written for the record but
 * not read back, so a continued crawl takes them from its defaults.
 */
#include "crawler/CrawlOptions.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace sitelark {

std::string_view to_string(ExternalLinks external) noexcept
{
    // Without a default label a compiler can warn when a mode is added but not named here; the
    // return after the switch serves a value outside the enumerators.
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
    // Durations are stored as plain counts in the unit that ends their key: a stall limit of 3 s
    // becomes 3000 under stall_limit_ms.
    nlohmann::json json = {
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
    // The request options only when given, so that a crawl without them is recorded as before.
    // Headers by name alone: their values may be credentials.
    const RequestOptions& request = options.request;
    if (!request.headers.empty()) {
        std::vector<std::string> names;
        // The part before the first colon is the name: "Accept: text/html" is recorded as
        // "Accept".
        for (const std::string& header : request.headers)
            names.push_back(header.substr(0, header.find(':')));
        json["headers"] = names;
    }
    if (!request.cookie_file.empty())
        json["cookies"] = request.cookie_file;
    if (!request.ca_file.empty())
        json["cacert"] = request.ca_file;
    if (request.insecure)
        json["insecure"] = true;
    // A proxy given by name takes precedence over the environment flag. It is written as given;
    // CrawlEntry::begin masks passwords in the finished text.
    if (!request.proxy.empty())
        json["proxy"] = request.proxy;
    else if (request.proxy_from_environment)
        json["proxy"] = "from the environment";
    // Patterns and the User-Agent are the user's text: bytes that are not UTF-8 are replaced
    // rather than refused.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

/// The number under `key`, when there is one, within [low, high].
template <typename Number>
void read_number(const nlohmann::json& json, const char* key, Number low, Number high, Number& out)
{
    const auto found = json.find(key);
    // An absent key leaves the caller's value alone, which is how the defaults survive.
    if (found == json.end())
        return;
    // A floating setting also accepts a whole number, so a max_rate of 2 is read as 2.0; an
    // integer setting refuses 2.0.
    if constexpr (std::is_floating_point_v<Number>) {
        if (found->is_number()) {
            const double value = found->get<double>();
            if (std::isfinite(value) && value >= low && value <= high) {
                out = value;
                return;
            }
        }
    } else {
        // Integers only, compared before they are narrowed.
        const bool fits_int64 =
            found->is_number_integer() &&
            (!found->is_number_unsigned() || found->get<std::uint64_t>() <= INT64_MAX);
        // An unsigned value above INT64_MAX would turn negative in the conversion below, so it is
        // ruled out first. Comparing in 64 bits matters too: 4294967297 workers are refused, while
        // narrowed to a 32-bit int they would pass as 1.
        if (fits_int64) {
            const std::int64_t value = found->get<std::int64_t>();
            if (value >= static_cast<std::int64_t>(low) &&
                value <= static_cast<std::int64_t>(high)) {
                out = static_cast<Number>(value);
                return;
            }
        }
    }
    throw SettingsError("stored setting " + std::string(key) + " is " + found->dump() +
                        ", not a number from " + nlohmann::json(low).dump() + " to " +
                        nlohmann::json(high).dump());
}

void read_patterns(const nlohmann::json& json, const char* key, std::vector<std::string>& out)
{
    const auto found = json.find(key);
    if (found == json.end())
        return;
    std::vector<std::string> patterns;
    if (found->is_array())
        for (const auto& item : *found) {
            // Stopping at the first item that is not a string leaves the list shorter than the
            // array, which the size check below detects: ["a", 5, "b"] gives 1 against 3.
            if (!item.is_string())
                break;
            patterns.push_back(item.get<std::string>());
        }
    if (!found->is_array() || patterns.size() != found->size())
        throw SettingsError("stored setting " + std::string(key) + " is not a list of patterns");
    // Assigned only once the whole list is read. An empty array is valid and replaces the default
    // patterns with none.
    out = std::move(patterns);
}

}  // namespace

CrawlOptions crawl_options_from_json(std::string_view text, const CrawlOptions& defaults)
{
    // With exceptions turned off, malformed text gives a discarded value, which is no object, so
    // it ends in the same SettingsError as an array or a bare number.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        throw SettingsError("stored settings are not a JSON object");
    CrawlOptions o = defaults;
    read_number(json, "workers", 1, MAX_WORKERS, o.workers);
    read_number(json, "max_depth", 0, 100000, o.max_depth);
    if (const auto e = json.find("external"); e != json.end()) {
        // A value that is not a string becomes "", which matches no mode and is refused below.
        const std::string name = e->is_string() ? e->get<std::string>() : "";
        if (name != "ignore" && name != "check" && name != "follow")
            throw SettingsError("stored setting external is " + e->dump() +
                                ", not ignore, check or follow");
        o.external = name == "ignore"  ? ExternalLinks::ignore
                     : name == "check" ? ExternalLinks::check
                                       : ExternalLinks::follow;
    }
    if (const auto r = json.find("obey_robots"); r != json.end()) {
        if (!r->is_boolean())
            throw SettingsError("stored setting obey_robots is " + r->dump() +
                                ", not true or false");
        o.obey_robots = r->get<bool>();
    }
    read_number(json, "max_rate", 0.0, 1e6, o.max_rate);
    read_number(json, "retries", 0, 100, o.retries);
    // read_number takes plain numbers, so a duration passes through its count; starting from the
    // current count keeps the default when the key is absent.
    std::int64_t seconds = o.max_retry_after.count();
    read_number(json, "max_retry_after_s", std::int64_t{0}, std::int64_t{86400}, seconds);
    o.max_retry_after = std::chrono::seconds(seconds);
    read_patterns(json, "include", o.include);
    read_patterns(json, "exclude", o.exclude);
    read_number(json, "max_urls", std::int64_t{0}, INT64_MAX, o.max_urls);
    // The variable is reused and must be reloaded: otherwise a record without time_limit_s would
    // take the Retry-After limit, 60 s by default, as its time limit.
    seconds = o.time_limit.count();
    read_number(json, "time_limit_s", std::int64_t{0}, std::int64_t{31536000}, seconds);
    o.time_limit = std::chrono::seconds(seconds);
    if (const auto u = json.find("user_agent"); u != json.end()) {
        if (!u->is_string())
            throw SettingsError("stored setting user_agent is " + u->dump() + ", not a text");
        o.user_agent = u->get<std::string>();
    }
    std::int64_t ms = o.stall_limit.count();
    read_number(json, "stall_limit_ms", std::int64_t{100}, std::int64_t{3600000}, ms);
    o.stall_limit = std::chrono::milliseconds(ms);
    return o;
}

}  // namespace sitelark
