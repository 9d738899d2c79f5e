// The JUnit XML report: what fails the check (--fail-on), and where to fix it. One test case per
// checked URL and per missing anchor: a failure for each that --fail-on counts, naming the pages
// that link there; skipped for a broken link or a missing anchor that it does not count, and for
// a URL that robots.txt kept the crawl from; passed otherwise.
#include "report/Markup.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

namespace sitelark {

namespace {

/// Seconds with millisecond precision, as JUnit's time attribute takes them.
std::string seconds(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

void attribute(std::string& out, const char* name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    append_markup_text(out, value);
    out += '"';
}

/// The linking pages of a broken link as the failure's text, one a line.
std::string linked_from(const BrokenLink& link)
{
    std::string text;
    const std::vector<LinkingPageCount> pages = count_linking_pages(link.pages);
    if (pages.empty()) {
        return text;
    }
    text += "\nLinked from (fix the links there):";
    for (const LinkingPageCount& page : pages) {
        text += "\n  " + page.url + " (" + page.kind_and_count();
        for (std::size_t i = 0; i < page.fragments.size(); ++i) {
            text += (i == 0 ? ": #" : " #") + page.fragments[i];
        }
        text += ')';
    }
    return text;
}

/// "linked from PAGE" or "linked from PAGE and N more pages", for a failure's message.
std::string linked_from_short(const BrokenLink& link)
{
    const std::vector<LinkingPageCount> pages = count_linking_pages(link.pages);
    if (pages.empty()) {
        return {};
    }
    std::string text = ", linked from " + pages.front().url;
    if (pages.size() > 1) {
        text += " and " + std::to_string(pages.size() - 1) +
                (pages.size() == 2 ? " more page" : " more pages");
    }
    return text;
}

struct Case {
    std::string classname;
    std::string name;
    std::string time = "0.000";
    enum class Verdict { passed, failed, skipped } verdict = Verdict::passed;
    std::string type;     ///< the failure's type
    std::string message;  ///< the failure's or the skip's message
    std::string text;     ///< the failure's text
};

/// The test case of the checked URL `u`; `link` is its broken link, if it is one.
Case url_case(const CheckedUrl& u, const BrokenLink* link, const FailOn& fail_on,
              const std::string& fail_on_names)
{
    Case c;
    c.classname = "links";
    c.name = u.url;
    if (u.ms) {
        c.time = seconds(*u.ms);
    }
    if (u.status_class == StatusClass::robots) {
        c.verdict = fail_on.robots ? Case::Verdict::failed : Case::Verdict::skipped;
        c.type = "robots";
        c.message = fail_on.robots ? u.error : u.error + ": not checked";
        c.text = u.url + ": " + u.error;
    } else if (link) {
        const bool counted = counts_against(*link, fail_on);
        c.verdict = counted ? Case::Verdict::failed : Case::Verdict::skipped;
        c.type = status_class_label(failure_class(*link));
        c.message = describe_failure(*link);
        if (counted) {
            c.message += linked_from_short(*link);
            c.text = u.url + ": " + describe_failure(*link) + linked_from(*link);
        } else {
            c.message += " (broken, not counted by --fail-on " + fail_on_names + ")";
        }
    }
    return c;
}

/// The test case of the missing anchor `a`.
Case anchor_case(const MissingAnchor& a, const FailOn& fail_on, const std::string& fail_on_names)
{
    Case c;
    c.classname = "anchors";
    c.name = a.target + "#" + a.fragment + " from " + a.page;
    c.verdict = fail_on.anchors ? Case::Verdict::failed : Case::Verdict::skipped;
    c.type = "anchors";
    c.message = "Missing anchor #" + a.fragment + ", linked from " + a.page;
    if (fail_on.anchors) {
        c.text = a.target + " defines no #" + a.fragment +
                 "\nLinked from (fix the link there):\n  " + a.page;
    } else {
        c.message += " (not counted by --fail-on " + fail_on_names + ")";
    }
    return c;
}

/// One test case per checked URL, then one per missing anchor.
std::vector<Case> test_cases(const ReportData& data)
{
    const std::string fail_on_names = data.fail_on.names();
    std::unordered_map<std::string_view, const BrokenLink*> broken;
    for (const BrokenLink& link : data.broken) {
        broken.emplace(link.url, &link);
    }
    std::vector<Case> cases;
    cases.reserve(data.checked.size() + data.missing_anchors.size());
    for (const CheckedUrl& u : data.checked) {
        const auto found = broken.find(u.url);
        cases.push_back(url_case(u, found == broken.end() ? nullptr : found->second, data.fail_on,
                                 fail_on_names));
    }
    for (const MissingAnchor& a : data.missing_anchors) {
        cases.push_back(anchor_case(a, data.fail_on, fail_on_names));
    }
    return cases;
}

/// The suites' opening tags with their totals, and the suite's properties.
void append_suite_start(std::string& out, const ReportData& data, const std::vector<Case>& cases)
{
    std::size_t failures = 0;
    std::size_t skipped = 0;
    for (const Case& c : cases) {
        failures += c.verdict == Case::Verdict::failed ? 1 : 0;
        skipped += c.verdict == Case::Verdict::skipped ? 1 : 0;
    }
    const std::string time =
        data.crawl.duration_s ? seconds(*data.crawl.duration_s * 1000) : "0.000";
    const std::string tests = std::to_string(cases.size());
    const std::string failed = std::to_string(failures);

    out += "<testsuites name=\"sitelark-check\" tests=\"" + tests + "\" failures=\"" + failed +
           "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + time +
           "\">\n<testsuite";
    attribute(out, "name", data.crawl.seed);
    out += " tests=\"" + tests + "\" failures=\"" + failed + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\" time=\"" + time + "\"";
    if (!data.crawl.started.empty()) {
        // JUnit's timestamp is ISO 8601 with a 'T' where the catalogue keeps a space.
        std::string timestamp = data.crawl.started;
        std::replace(timestamp.begin(), timestamp.end(), ' ', 'T');
        attribute(out, "timestamp", timestamp);
    }
    out += ">\n<properties>\n<property name=\"fail_on\"";
    attribute(out, "value", data.fail_on.names());
    out += "/>\n";
    if (!data.crawl.cut_short.empty()) {
        out += "<property name=\"cut_short\"";
        attribute(out, "value",
                  "cut short by " + data.crawl.cut_short + ": " +
                      std::to_string(data.counts.not_checked) + " URLs not checked");
        out += "/>\n";
    }
    out += "</properties>\n";
}

/// One test case: passed, skipped with its reason, or failed with its message and text.
void append_test_case(std::string& out, const Case& c)
{
    out += "<testcase";
    attribute(out, "classname", c.classname);
    attribute(out, "name", c.name);
    out += " time=\"" + c.time + "\"";
    switch (c.verdict) {
    case Case::Verdict::passed:
        out += "/>\n";
        break;
    case Case::Verdict::skipped:
        out += ">\n<skipped";
        attribute(out, "message", c.message);
        out += "/>\n</testcase>\n";
        break;
    case Case::Verdict::failed:
        out += ">\n<failure";
        attribute(out, "type", c.type);
        attribute(out, "message", c.message);
        out += '>';
        append_markup_text(out, c.text);
        out += "</failure>\n</testcase>\n";
        break;
    }
}

}  // namespace

std::string junit_report_text(const ReportData& data)
{
    const std::vector<Case> cases = test_cases(data);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out.reserve(cases.size() * 160);
    append_suite_start(out, data, cases);
    for (const Case& c : cases) {
        append_test_case(out, c);
    }
    out += "</testsuite>\n</testsuites>\n";
    return out;
}

void write_junit_report(const ReportData& data, const std::string& path)
{
    write_file_atomically(path, junit_report_text(data));
}

std::string junit_fleet_text(const std::vector<SiteReport>& sites)
{
    // Each site's test suite as its report alone has it, with the catalogue as a property; the
    // totals are the suites' sums.
    std::int64_t tests = 0;
    std::int64_t failures = 0;
    std::int64_t skipped = 0;
    double time = 0;
    std::string suites;
    for (const SiteReport& site : sites) {
        const std::string text = junit_report_text(*site.data);
        const std::size_t outer = text.find("<testsuites");
        const auto number = [&](const char* name) {
            const std::string key = std::string(" ") + name + "=\"";
            const std::size_t at = text.find(key, outer) + key.size();
            return std::strtod(text.c_str() + at, nullptr);
        };
        tests += static_cast<std::int64_t>(number("tests"));
        failures += static_cast<std::int64_t>(number("failures"));
        skipped += static_cast<std::int64_t>(number("skipped"));
        time += number("time");
        const std::size_t suite = text.find("<testsuite ", outer);
        const std::size_t end = text.rfind("</testsuites>");
        std::string part = text.substr(suite, end - suite);
        const std::string properties = "<properties>\n";
        std::string catalogue = "<property name=\"catalogue\"";
        attribute(catalogue, "value", site.name);
        catalogue += "/>\n";
        part.insert(part.find(properties) + properties.size(), catalogue);
        suites += part;
    }
    char total_time[32];
    std::snprintf(total_time, sizeof total_time, "%.3f", time);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"sitelark-check\" "
           "tests=\"" +
           std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\" time=\"" + total_time +
           "\">\n" + suites + "</testsuites>\n";
}

}  // namespace sitelark
