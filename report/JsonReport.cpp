// The JSON report; its keys are described in docs/report-json.md and stay stable.
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace sitelark {

namespace {

using json = nlohmann::ordered_json;

// An absent value is written as null, so its key stays in the object and a reader can tell
// "unknown" from a real 0.
json optional_int(const std::optional<std::int64_t>& v)
{
    return v ? json(*v) : json(nullptr);
}

json broken_json(const BrokenLink& link)
{
    // The explicit array matters when link.pages is empty: a default json value would be written
    // as null, this one as [].
    json pages = json::array();
    for (const LinkingPage& p : link.pages) {
        pages.push_back({{"url", p.url}, {"kind", p.kind}, {"fragment", p.fragment}});
    }
    // The reason falls back to the standard phrase only when there is a status and no recorded
    // text. A link that failed without an answer has no status, so its error text is passed
    // through unchanged. An empty final_url becomes null.
    return {{"url", link.url},
            {"internal", link.internal},
            {"status", optional_int(link.status)},
            {"reason", link.status && link.reason.empty() ? std::string(reason_phrase(*link.status))
                                                          : link.reason},
            {"redirects", link.redirects},
            {"first_status", optional_int(link.first_status)},
            {"final_url", link.final_url.empty() ? json(nullptr) : json(link.final_url)},
            {"linked_from", std::move(pages)}};
}

json verdict_json(const Verdict& v)
{
    return {{"class", status_class_label(v.status_class)},
            {"status", optional_int(v.status)},
            {"text", describe_verdict(v)}};
}

/// What a re-check changed; null for a report of another crawl.
json changes_json(const std::optional<RecheckChanges>& changes)
{
    // Null means there was nothing to compare; a re-check that found no differences still yields
    // an object, with empty lists.
    if (!changes) {
        return nullptr;
    }
    const auto list = [](const std::vector<Change>& items) {
        json out = json::array();
        for (const Change& c : items) {
            out.push_back({{"url", c.url},
                           {"internal", c.internal},
                           {"before", verdict_json(c.before)},
                           {"after", verdict_json(c.after)},
                           {"found_on", c.found_on.empty() ? json(nullptr) : json(c.found_on)}});
        }
        return out;
    };
    // The lists can overlap: changes_of puts a broken link without an earlier visit in both
    // newly_broken and new_links, so adding up their lengths counts it twice. Such a link is not
    // part of fetched_again.
    return {{"fetched_again", changes->fetched_again},
            {"fixed", list(changes->fixed)},
            {"newly_broken", list(changes->newly_broken)},
            {"answered_otherwise", list(changes->changed)},
            {"new_links", list(changes->new_links)}};
}

/// The crawl's description: seed, times, outcome, counts and settings.
json crawl_json(const ReportData& data)
{
    const CrawlHeader& h = data.crawl;
    json settings = json::object();
    // Keys keep the order of h.settings because ordered_json stores them as inserted; a repeated
    // key keeps its first place and takes the last value.
    for (const auto& [key, value] : h.settings) {
        settings[key] = value;
    }
    const json cut_short =
        h.cut_short.empty() ? json(nullptr)
                            : json{{"by", h.cut_short}, {"not_checked", data.counts.not_checked}};
    // For a resumed crawl, read_header takes started from the oldest crawl of the run and ended
    // from the newest, while duration_s adds up the crawls' own seconds. Two crawls of 60 and 30
    // seconds give 90, however long the pause between them.
    return {{"seed", h.seed},
            {"kind", h.kind},
            {"started", h.started.empty() ? json(nullptr) : json(h.started)},
            {"ended", h.ended.empty() ? json(nullptr) : json(h.ended)},
            {"duration_s", optional_int(h.duration_s)},
            {"outcome", h.outcome.empty() ? json(nullptr) : json(h.outcome)},
            {"cut_short", cut_short},
            {"pages_fetched", h.pages_fetched},
            {"urls", {{"total", h.total}, {"internal", h.internal}, {"external", h.external}}},
            {"settings", std::move(settings)}};
}

/// The number of URLs in each status class.
json status_counts_json(const StatusCounts& c)
{
    return {{"2xx", c.s2xx},
            {"3xx", c.s3xx},
            {"4xx", c.s4xx},
            {"5xx", c.s5xx},
            {"failed", c.failed},
            {"disallowed_by_robots", c.robots},
            {"not_checked", c.not_checked},
            {"other", c.other}};
}

/// The totals of each finding, the --fail-on classes and what they fail.
json summary_json(const ReportData& data)
{
    const ResultCounts totals = result_counts(data);
    json fail_on = json::array();
    const std::string names = data.fail_on.names();
    for (std::size_t begin = 0; begin < names.size();) {
        // Splits the names at commas. For "4xx,5xx" the first pass takes 0 to 3, the second 4 to
        // 7, and begin becomes 8, which ends the loop. The min turns npos into the size; without
        // it, end + 1 would wrap to 0 and the loop would never finish. Empty names give an empty
        // array.
        const std::size_t end = std::min(names.find(',', begin), names.size());
        fail_on.push_back(names.substr(begin, end - begin));
        begin = end + 1;
    }
    return {{"broken_links", totals.broken},
            {"broken_internal", totals.broken_internal},
            {"broken_external", totals.broken_external},
            {"linking_pages", totals.linking_pages},
            {"missing_anchors", totals.missing_anchors},
            {"redirected", totals.redirected},
            {"disallowed_by_robots", totals.disallowed},
            {"fail_on", std::move(fail_on)},
            {"failures", totals.failures}};
}

}  // namespace

std::string json_report_text(const ReportData& data)
{
    json broken = json::array();
    json external = json::array();
    // Splits one list in two, keeping its order: internal links go under broken_links, external
    // ones under failed_external_links.
    for (const BrokenLink& link : data.broken) {
        (link.internal ? broken : external).push_back(broken_json(link));
    }
    json anchors = json::array();
    for (const MissingAnchor& a : data.missing_anchors) {
        anchors.push_back({{"page", a.page}, {"target", a.target}, {"fragment", a.fragment}});
    }
    json slowest = json::array();
    for (const SlowPage& p : data.slowest) {
        slowest.push_back({{"url", p.url}, {"ms", p.ms}});
    }
    json redirected = json::array();
    for (const RedirectedUrl& r : data.redirected) {
        // An entry may have redirects 0 and a null final_url, since list_links also adds URLs
        // whose own final status is 3xx.
        redirected.push_back(
            {{"url", r.url},
             {"final_url", r.final_url.empty() ? json(nullptr) : json(r.final_url)},
             {"redirects", r.redirects},
             {"status", optional_int(r.status)}});
    }
    json disallowed = json::array();
    for (const std::string& url : data.disallowed) {
        disallowed.push_back(url);
    }
    // Each element is a pair starting with a string, which makes nlohmann build an object rather
    // than an array; ordered_json writes the keys in the order given here.
    const json doc = {
        {"format", "sitelark-check-report"},
        {"version", 1},
        {"crawl", crawl_json(data)},
        {"status_counts", status_counts_json(data.counts)},
        {"changes", changes_json(data.changes)},
        {"summary", summary_json(data)},
        {"redirected", std::move(redirected)},
        {"broken_links", std::move(broken)},
        {"missing_anchors", std::move(anchors)},
        {"failed_external_links", std::move(external)},
        {"disallowed_by_robots", std::move(disallowed)},
        {"slowest_pages", std::move(slowest)},
        {"notes", data.notes},
    };
    // Invalid UTF-8 from a site becomes U+FFFD instead of failing the whole report.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    return text;
}

void write_json_report(const ReportData& data, const std::string& path)
{
    // The text is complete before the write begins, so an exception while building it leaves the
    // file at path untouched.
    write_file_atomically(path, json_report_text(data));
}

// Wraps the report of each site in one document, in the order of sites. Every site.data must point
// to a report, as it is dereferenced unchecked. An empty list gives passed true and no sites.
std::string json_fleet_text(const std::vector<SiteReport>& sites)
{
    json list = json::array();
    std::size_t failing = 0;
    for (const SiteReport& site : sites) {
        failing += check_fails(*site.data) ? 1 : 0;
        // Parsing the finished text back nests the same report that the site gets alone. It relies
        // on json_report_text having replaced invalid UTF-8, which the parser would reject with an
        // exception.
        list.push_back(
            {{"catalogue", site.name}, {"report", json::parse(json_report_text(*site.data))}});
    }
    const json doc = {{"format", "sitelark-check-fleet-report"},
                      {"version", 1},
                      {"sites_failing", failing},
                      {"passed", failing == 0},
                      {"sites", std::move(list)}};
    // Replacement is needed here too: site.name has not been through the inner dump, and the
    // default handler throws on invalid UTF-8.
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    text += '\n';
    return text;
}

}  // namespace sitelark
