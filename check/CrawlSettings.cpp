/*
 * Describes crawl settings as text and merges those of an earlier crawl with the ones given for
 * this run. For reports, the settings become name and value pairs with passwords masked. For a
 * continued crawl, a table pairs each flag with a way to print it and a way to copy it, and the
 * merge walks that table: it refuses a change to what is checked and takes over a change to how
 * the crawl is carried out.
 */
#include "check/CrawlSettings.h"

#include "text/Text.h"
#include "urls/UserInfo.h"

#include <cstdio>
#include <sstream>

namespace sitelark {

namespace {

const char* external_name(ExternalLinks e)
{
    switch (e) {
    case ExternalLinks::ignore:
        return "ignore";
    case ExternalLinks::follow:
        return "follow";
    case ExternalLinks::check:
        break;
    }
    // Reached through the `check` case, and also for a value outside the enumerators, so that each
    // path returns a name.
    return "check";
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        // The separator goes before an item once there is text, so "a" and "b" give "a b" with no
        // space at either end.
        out += out.empty() ? "" : " ";
        out += item;
    }
    return out;
}

/// A crawl setting as the command line gives it.
struct Setting {
    // Must be spelled exactly as in CheckOptions::given, since it is looked up there.
    const char* flag;
    /// Whether it decides what the crawl checks (else only how it goes about it).
    bool decides_what;
    // The text serves both to compare two values and to show them in messages, so values that
    // print alike count as unchanged.
    std::string (*text)(const CrawlOptions&);
    void (*take)(CrawlOptions& to, const CrawlOptions& from);
};

std::string patterns_text(const std::vector<std::string>& patterns)
{
    // An empty list needs a visible word, or the message in continue_with would end in a blank.
    return patterns.empty() ? std::string("none") : joined(patterns);
}

std::string number_text(double value)
{
    // A stream prints 2.5 as "2.5" and 2 as "2", where std::to_string would give "2.500000".
    std::ostringstream text;
    text << value;
    return text.str();
}

// The rows that decide what is checked come first. continue_with walks them in order, so a refusal
// is returned before any notice about a changed setting is printed. A new row of that kind belongs
// above --workers.
const Setting SETTINGS[] = {
    {"--depth", true, [](const CrawlOptions& c) { return std::to_string(c.max_depth); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_depth = f.max_depth; }},
    {"--external", true, [](const CrawlOptions& c) { return std::string(to_string(c.external)); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.external = f.external; }},
    {"--robots", true,
     [](const CrawlOptions& c) { return std::string(c.obey_robots ? "obey" : "ignore"); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.obey_robots = f.obey_robots; }},
    {"--include", true, [](const CrawlOptions& c) { return patterns_text(c.include); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.include = f.include; }},
    {"--exclude", true, [](const CrawlOptions& c) { return patterns_text(c.exclude); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.exclude = f.exclude; }},
    {"--user-agent", true, [](const CrawlOptions& c) { return c.user_agent; },
     [](CrawlOptions& t, const CrawlOptions& f) { t.user_agent = f.user_agent; }},
    {"--workers", false, [](const CrawlOptions& c) { return std::to_string(c.workers); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.workers = f.workers; }},
    {"--rate", false, [](const CrawlOptions& c) { return number_text(c.max_rate); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_rate = f.max_rate; }},
    {"--retries", false, [](const CrawlOptions& c) { return std::to_string(c.retries); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.retries = f.retries; }},
    {"--max-retry-after", false,
     [](const CrawlOptions& c) { return std::to_string(c.max_retry_after.count()); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_retry_after = f.max_retry_after; }},
    {"--timeout", false,
     [](const CrawlOptions& c) {
         // The limit is held in milliseconds but shown in seconds: 1500 becomes "1.5".
         return number_text(static_cast<double>(c.stall_limit.count()) / 1000);
     },
     [](CrawlOptions& t, const CrawlOptions& f) { t.stall_limit = f.stall_limit; }},
    {"--time-limit", false,
     [](const CrawlOptions& c) { return std::to_string(c.time_limit.count()); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.time_limit = f.time_limit; }},
    {"--max-urls", false, [](const CrawlOptions& c) { return std::to_string(c.max_urls); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_urls = f.max_urls; }},
};

}  // namespace

std::vector<std::pair<std::string, std::string>> settings_of(const CheckOptions& o)
{
    const CrawlOptions& c = o.crawl;
    std::ostringstream rate;
    rate << c.max_rate;
    std::vector<std::pair<std::string, std::string>> settings{
        {"workers", std::to_string(c.workers)},
        {"depth", std::to_string(c.max_depth)},
        {"external", external_name(c.external)},
        {"robots", c.obey_robots ? "obey" : "ignore"},
        {"rate", rate.str()},
        {"retries", std::to_string(c.retries)},
        {"max_urls", std::to_string(c.max_urls)},
        {"time_limit", std::to_string(c.time_limit.count())},
        {"timeout_ms", std::to_string(c.stall_limit.count())},
        {"user_agent", c.user_agent},
        {"anchors", o.anchors ? "checked" : "not checked"}};
    // From here on a setting is listed only when it is in use, unlike the fixed rows above.
    if (!c.include.empty()) {
        settings.emplace_back("include", joined(c.include));
    }
    if (!c.exclude.empty()) {
        settings.emplace_back("exclude", joined(c.exclude));
    }
    const RequestOptions& r = c.request;
    if (!r.headers.empty()) {
        std::vector<std::string> names;
        for (const std::string& header : r.headers) {
            // "Authorization: Basic abc" is listed as "Authorization".
            names.push_back(header.substr(0, header.find(':')));  // values may be credentials
        }
        settings.emplace_back("headers", joined(names));
    }
    if (!r.cookie_file.empty()) {
        settings.emplace_back("cookies", r.cookie_file);
    }
    if (!r.ca_file.empty()) {
        settings.emplace_back("cacert", r.ca_file);
    }
    if (r.insecure) {
        settings.emplace_back("insecure", "true");
    }
    if (!r.proxy.empty()) {
        settings.emplace_back("proxy", r.proxy);
    }
    // Shown and reported as the crawl's record keeps them: a pattern may name a login.
    for (auto& [name, value] : settings) {
        // Runs after the last entry is added, so the proxy, the patterns and the user agent are
        // masked too.
        value = mask_passwords_in_text(value);
    }
    return settings;
}

// Works on a local copy and replaces `o.crawl` only at the end, so a refusal or an exception
// leaves the options as they were parsed. For example, --depth 5 against a crawl that ran with 3
// is refused, while --workers 8 against 4 is taken over with a notice.
std::string continue_with(CheckOptions& o, const std::string& stored)
{
    const char* mode = o.mode == CheckMode::resume ? "--resume" : "--recheck";
    CrawlOptions settings = crawl_options_from_json(stored, o.crawl);
    for (const Setting& s : SETTINGS) {
        // A flag that was not typed holds just a default in `o.crawl`, which must not override the
        // stored value.
        if (!o.given.contains(s.flag)) {
            continue;
        }
        const std::string before = s.text(settings);
        const std::string now = s.text(o.crawl);
        // Repeating the stored value is allowed, even for a setting that decides what is checked.
        if (before == now) {
            continue;
        }
        if (s.decides_what) {
            return std::string(s.flag) + " " + printable(now) + " would change what the crawl " +
                   mode + " continues checks (it ran with " + printable(before) +
                   "); start a new crawl to change it";
        }
        s.take(settings, o.crawl);
        if (!o.quiet) {
            std::fprintf(stderr, "sitelark-check: %s %s for this run (the crawl ran with %s)\n",
                         s.flag, printable(now).c_str(), printable(before).c_str());
        }
    }
    o.crawl = std::move(settings);
    return {};
}

}  // namespace sitelark
