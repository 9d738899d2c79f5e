// The HTML report: one self-contained page, no script, no external resource. A summary with
// jumps to its sections; broken links grouped by target, then by linking page; the pages are
// links (http and https only).
#include "report/Markup.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace sitelark {

namespace {

// Written into the page as it stands, without escaping. The tables in .target have a fixed layout:
// the widths 60, 14 and 6% leave 20% for the fourth column, the fragments. The anchors tables have
// only two columns, so the more specific .target.anchors rule widens the second to 40%, which
// fills the row with the first column's 60%.
constexpr const char* STYLE = R"css(
body { font: 15px/1.45 "DejaVu Sans", system-ui, sans-serif; color: #1d2330; margin: 2em auto;
       max-width: 72em; padding: 0 1.5em; }
h1 { font-size: 1.6em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 2px solid #d8dde6; padding-bottom: 0.2em; margin-top: 2em; }
h3 { font-size: 1.05em; margin: 1.4em 0 0.4em; color: #444; }
h4 { font-size: 1em; margin: 1.2em 0 0.3em; word-break: break-all; }
h4 code { font-size: 1em; }
a { color: #1f5fa8; }
nav.summary ul { list-style: none; padding: 0; margin: 0.4em 0; }
nav.summary li { padding: 0.15em 0; }
.verdict { font-weight: bold; }
.verdict.fails { color: #b42318; }
.verdict.passes { color: #2f7d32; }
.tag { font-size: 0.8em; font-weight: normal; color: #555; border: 1px solid #c8ced8;
       border-radius: 3px; padding: 0 0.35em; margin-left: 0.4em; white-space: nowrap; }
.note { color: #555; font-size: 0.92em; }
table { border-collapse: collapse; width: 100%; margin: 0.5em 0; }
th, td { text-align: left; padding: 0.25em 0.6em; border-bottom: 1px solid #e4e7ec;
         vertical-align: top; word-break: break-all; }
th { background: #f3f5f8; }
dl.header { display: grid; grid-template-columns: max-content auto; gap: 0.15em 1.2em; }
dl.header dt { font-weight: bold; }
dl.header dd { margin: 0; word-break: break-all; }
dl.header dd.settings { word-break: normal; color: #444; }
dl.header dd.settings strong { color: #1d2330; word-break: break-all; }
.status { font-weight: bold; color: #b42318; }
.chain { color: #555; font-size: 0.92em; }
.none { color: #2f7d32; }
.target table { table-layout: fixed; }
.target th:nth-child(1) { width: 60%; }
.target th:nth-child(2) { width: 14%; }
.target th:nth-child(3) { width: 6%; }
.target.anchors th:nth-child(2) { width: 40%; }
.target { break-inside: avoid; page-break-inside: avoid; margin-bottom: 1em; }
code { font-family: "DejaVu Sans Mono", monospace; font-size: 0.92em; }
svg text { font: 12px "DejaVu Sans", sans-serif; }
@media print { body { margin: 0; max-width: none; font-size: 11pt; } h2 { page-break-after: avoid; } }
)css";

struct Bar {
    StatusClass c;
    const char* colour;
};

// The order here is the order of the chart's rows from top to bottom, and the array's size enters
// the chart's height. A status class without an entry gets no bar.
constexpr std::array<Bar, 8> BARS{{{StatusClass::s2xx, "#3f9142"},
                                   {StatusClass::s3xx, "#2f6fb3"},
                                   {StatusClass::s4xx, "#d9822b"},
                                   {StatusClass::s5xx, "#c23030"},
                                   {StatusClass::failed, "#7a1f1f"},
                                   {StatusClass::robots, "#b8a04a"},
                                   {StatusClass::not_checked, "#9aa3b0"},
                                   {StatusClass::other, "#6b5fa8"}}};

// The one way for texts from a site or a crawl into the markup; what is appended to `out` directly
// must be markup or numbers of this code. url_link also uses it inside a quoted href, so the
// escaping has to cover quotes as well as angle brackets and ampersands.
void text(std::string& out, std::string_view t)
{
    append_markup_text(out, t);
}

// Draws the counts as an inline SVG, one row per status class, with bars scaled to the largest
// count. With 200 URLs in the largest class and 50 in another, the bars are 420 and 50 / 200 * 420
// = 105 units wide.
void chart(std::string& out, const StatusCounts& counts)
{
    // Starting at 1 rather than 0 keeps the division below defined when all counts are zero.
    std::int64_t most = 1;
    for (const Bar& b : BARS) {
        most = std::max(most, counts.of(b.c));
    }
    constexpr int label_w = 90;
    constexpr int bar_w = 420;
    constexpr int row_h = 24;
    // Must leave out the same classes as the loop below skips, or the image is too short or has an
    // empty strip. All eight rows give a height of 24 * 8 + 8 = 200; without the two optional ones
    // it is 24 * 6 + 8 = 152.
    const int rows =
        static_cast<int>(BARS.size()) - (counts.other == 0 ? 1 : 0) - (counts.robots == 0 ? 1 : 0);
    const int height = row_h * rows + 8;
    out +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"URLs by status\" "
        "width=\"600\" height=\"" +
        std::to_string(height) + "\" viewBox=\"0 0 600 " + std::to_string(height) + "\">\n";
    int y = 4;
    for (const Bar& b : BARS) {
        const std::int64_t n = counts.of(b.c);
        if ((b.c == StatusClass::other || b.c == StatusClass::robots) && n == 0) {
            continue;  // rare classes: a bar only when there are some
        }
        const auto w = static_cast<int>(static_cast<double>(n) / static_cast<double>(most) * bar_w);
        out += "<text x=\"0\" y=\"" + std::to_string(y + 15) + "\">" + status_class_label(b.c) +
               "</text>";
        // A count above zero gets at least 2 units, so that a rare class stays visible: 1 URL
        // against 10000 would be 0.042 units wide, which the cast cuts to 0. A count of zero gets
        // a width of 0.
        out += "<rect x=\"" + std::to_string(label_w) + "\" y=\"" + std::to_string(y + 2) +
               "\" width=\"" + std::to_string(std::max(w, n > 0 ? 2 : 0)) + "\" height=\"" +
               std::to_string(row_h - 6) + "\" fill=\"" + b.colour + "\"/>";
        // The number stands 6 units right of the bar's end. Behind a full bar that is x = 90 + 420
        // + 6 = 516, which leaves 84 of the 600 units for the digits.
        out += "<text x=\"" + std::to_string(label_w + std::max(w, 2) + 6) + "\" y=\"" +
               std::to_string(y + 15) + "\">" + std::to_string(n) + "</text>\n";
        y += row_h;
    }
    out += "</svg>\n";
}

// `name` is written without escaping, so pass only fixed labels; `value` is escaped. An empty
// value shows as a dash, which lets callers pass fields that may be unset without a check of their
// own.
void header_row(std::string& out, const char* name, std::string_view value)
{
    out += "<dt>";
    out += name;
    out += "</dt><dd>";
    text(out, value.empty() ? std::string_view("—") : value);
    out += "</dd>\n";
}

/// Whether `url` may be a link of the report: http or https only, so that no other scheme (a
/// site's `javascript:` link) can run from it.
bool linkable(std::string_view url)
{
    const auto starts = [url](std::string_view scheme) {
        if (url.size() < scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    return starts("http://") || starts("https://");
}

/// `url` as text, and as a link to it when linkable.
void url_link(std::string& out, std::string_view url)
{
    if (!linkable(url)) {
        text(out, url);
        return;
    }
    out += "<a href=\"";
    text(out, url);
    out += "\">";
    text(out, url);
    out += "</a>";
}

/// One item of the summary: a jump to the section `id`, its title and its count.
void summary_item(std::string& out, const char* id, std::string_view title, std::size_t count,
                  std::string_view detail = {})
{
    // `id` goes in unescaped and must equal the id of a heading written by one of the section
    // functions, otherwise the jump leads nowhere.
    out += "<li><a href=\"#";
    out += id;
    out += "\">";
    text(out, title);
    out += "</a>: " + std::to_string(count);
    if (!detail.empty()) {
        out += " <span class=\"note\">";
        text(out, detail);
        out += "</span>";
    }
    out += "</li>\n";
}

// Writes one broken link as a block of its own: the target, why it failed, the redirects on the
// way, and a table of the pages that link to it. `fail_on` does not decide whether the link is
// listed; it only adds a note to one that does not count as a failure.
void broken_target(std::string& out, const BrokenLink& link, const FailOn& fail_on)
{
    out += "<div class=\"target\"><h4><code>";
    url_link(out, link.url);
    out += "</code>";
    if (!link.internal) {
        out += "<span class=\"tag\">external</span>";
    }
    out += "</h4>\n<p><span class=\"status\">";
    text(out, describe_failure(link));
    out += "</span>";
    // Two redirects with a first answer of 301 read "after 2 redirects (first answer 301) to" and
    // the final URL. The first answer is left out when none was recorded.
    if (link.redirects > 0) {
        out += " <span class=\"chain\">after ";
        out += std::to_string(link.redirects);
        out += link.redirects == 1 ? " redirect" : " redirects";
        if (link.first_status) {
            out += " (first answer " + std::to_string(*link.first_status) + ")";
        }
        out += " to <code>";
        text(out, link.final_url);
        out += "</code></span>";
    }
    if (!counts_against(link, fail_on)) {
        out += " <span class=\"note\">(not counted by --fail-on ";
        text(out, fail_on.names());
        out += ")</span>";
    }
    const std::vector<LinkingPageCount> pages = count_linking_pages(link.pages);
    // The paragraph with the status is still open here, so both ways on from this point have to
    // close it, and the early return must close the div as well.
    if (pages.empty()) {
        out += "</p>\n<p class=\"note\">No linking page recorded.</p></div>\n";
        return;
    }
    out +=
        "</p>\n<table><thead><tr><th>Linked from</th><th>Kind</th><th>Links</th>"
        "<th>Fragments</th></tr></thead><tbody>\n";
    for (const LinkingPageCount& page : pages) {
        out += "<tr><td>";
        url_link(out, page.url);
        out += "</td><td>";
        for (std::size_t i = 0; i < page.kinds.size(); ++i) {
            out += i == 0 ? "" : ", ";
            text(out, page.kinds[i]);
        }
        out += "</td><td>" + std::to_string(page.links) + "</td><td>";
        // The # is added here, before each fragment, so the fragments are expected without it: "a"
        // and "b" show as "#a #b".
        for (std::size_t i = 0; i < page.fragments.size(); ++i) {
            out += i == 0 ? "#" : " #";
            text(out, page.fragments[i]);
        }
        out += "</td></tr>\n";
    }
    out += "</tbody></table></div>\n";
}

// The numbers in the headings come from `totals`, while the entries come from `data.broken`; both
// must describe the same report.
void broken_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    out += "<h2 id=\"broken\">Broken links (" + std::to_string(totals.broken) + ")</h2>\n";
    if (data.broken.empty()) {
        out += "<p class=\"none\">None.</p>\n";
        return;
    }
    // One pass over the list for each group keeps the list's own order within the group. A group
    // without links gets no heading, so the ids broken-internal and broken-external are not always
    // on the page.
    for (const bool internal : {true, false}) {
        const std::size_t n = internal ? totals.broken_internal : totals.broken_external;
        if (n == 0) {
            continue;
        }
        out += internal ? "<h3 id=\"broken-internal\">On the site ("
                        : "<h3 id=\"broken-external\">External (";
        out += std::to_string(n) + ")</h3>\n";
        for (const BrokenLink& link : data.broken) {
            if (link.internal == internal) {
                broken_target(out, link, data.fail_on);
            }
        }
    }
}

void anchors_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    out += "<h2 id=\"anchors\">Missing anchors (" + std::to_string(totals.missing_anchors) +
           ")</h2>\n";
    if (data.missing_anchors.empty()) {
        out += "<p class=\"none\">None.</p>\n";
        return;
    }
    // Missing anchors are listed even when they do not count as failures; the note then explains
    // why they are missing from the number of failures.
    if (!data.fail_on.anchors) {
        out += "<p class=\"note\">Not counted by --fail-on ";
        text(out, data.fail_on.names());
        out += ".</p>\n";
    }
    // By target page, then by the page that links to it, with its missing fragments.
    std::map<std::string_view, std::map<std::string_view, std::vector<std::string_view>>> targets;
    // The maps hold views into the strings of `data.missing_anchors`, which is not changed while
    // they are in use. They also sort targets and pages by URL, while a page's fragments keep the
    // order of the list, repeats included.
    for (const MissingAnchor& a : data.missing_anchors) {
        targets[a.target][a.page].push_back(a.fragment);
    }
    for (const auto& [target, pages] : targets) {
        out += "<div class=\"target anchors\"><h4><code>";
        url_link(out, target);
        out +=
            "</code></h4>\n<table><thead><tr><th>Linked from</th><th>Missing fragments</th>"
            "</tr></thead><tbody>\n";
        for (const auto& [page, fragments] : pages) {
            out += "<tr><td>";
            url_link(out, page);
            out += "</td><td>";
            for (std::size_t i = 0; i < fragments.size(); ++i) {
                out += i == 0 ? "#" : " #";
                text(out, fragments[i]);
            }
            out += "</td></tr>\n";
        }
        out += "</tbody></table></div>\n";
    }
}

// Unlike the broken links and anchors, this section counts its own list for the heading, so it
// needs no totals.
void redirects_section(std::string& out, const ReportData& data)
{
    out += "<h2 id=\"redirects\">Redirects (" + std::to_string(data.redirected.size()) + ")</h2>\n";
    if (data.redirected.empty()) {
        out += "<p class=\"none\">None.</p>\n";
        return;
    }
    out +=
        "<table><thead><tr><th>URL</th><th>Ends at</th><th>Redirects</th><th>Status</th></tr>"
        "</thead><tbody>\n";
    for (const RedirectedUrl& r : data.redirected) {
        out += "<tr><td>";
        url_link(out, r.url);
        out += "</td><td>";
        // An empty final URL means that there is no end to link to, so the cell says so instead of
        // showing an empty link. A missing status leaves its cell blank.
        if (r.final_url.empty()) {
            out += "<span class=\"note\">not followed</span>";
        } else {
            url_link(out, r.final_url);
        }
        out += "</td><td>" + std::to_string(r.redirects) + "</td><td>";
        if (r.status) {
            out += std::to_string(*r.status);
        }
        out += "</td></tr>\n";
    }
    out += "</tbody></table>\n";
}

/// What a re-check changed: a table of each list that is not empty.
void changes_section(std::string& out, const RecheckChanges& changes)
{
    // The id must stay "changes", since the summary jumps to it. Both the section and that jump
    // are written only when the report data holds changes.
    out += "<h2 id=\"changes\">";
    out += CHANGES_HEADING;
    out += "</h2>\n<p>" + std::to_string(changes.fetched_again) +
           " URLs fetched again: " + std::to_string(changes.fixed.size()) + " fixed, " +
           std::to_string(changes.newly_broken.size()) + " newly broken, " +
           std::to_string(changes.changed.size()) + " answered otherwise; " +
           std::to_string(changes.new_links.size()) + " new links checked.</p>\n";
    const auto lists = changes.titled();
    // The titles are written unescaped, unlike the URLs, verdicts and places in the rows. URLs are
    // plain text in these tables, not links, and external ones are marked after the address.
    for (const auto& [title, list] : lists) {
        if (list->empty()) {
            continue;
        }
        out += "<h3>";
        out += title;
        out += " (" + std::to_string(list->size()) +
               ")</h3>\n<table><thead><tr><th>URL</th><th>Before</th><th>Now</th><th>Found "
               "on</th></tr></thead><tbody>\n";
        for (const Change& c : *list) {
            out += "<tr><td>";
            text(out, c.url);
            out += c.internal ? "" : " (external)";
            out += "</td><td>";
            text(out, describe_verdict(c.before));
            out += "</td><td>";
            text(out, describe_verdict(c.after));
            out += "</td><td>";
            text(out, c.found_on);
            out += "</td></tr>\n";
        }
        out += "</tbody></table>\n";
    }
}

/// The page's head and the crawl's description: seed, times, outcome, counts, settings, notes.
void header_section(std::string& out, const ReportData& data)
{
    const CrawlHeader& h = data.crawl;
    out +=
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Link report: ";
    text(out, h.seed);
    out += "</title>\n<style>";
    out += STYLE;
    // html_fleet_text looks for the body tag and the h1 line exactly as written here to find where
    // a site's content starts. Change both places together. The body stays open: html_report_text
    // closes it after the last section.
    out += "</style>\n</head>\n<body>\n<h1>Link report</h1>\n<dl class=\"header\">\n";
    header_row(out, "Seed", h.seed);
    header_row(out, "Crawl", h.kind);
    header_row(out, "Started", h.started);
    header_row(out, "Ended", h.ended);
    // A crawl without a duration passes an empty text, which header_row shows as a dash, so it
    // cannot be taken for a crawl of 0 s.
    header_row(out, "Duration", h.duration_s ? std::to_string(*h.duration_s) + " s" : "");
    header_row(out, "Outcome", h.outcome);
    // This row appears only for a crawl that was stopped early, and tells how many URLs were left
    // unchecked because of it.
    if (!h.cut_short.empty()) {
        header_row(out, "Cut short",
                   "by " + h.cut_short + ": " + std::to_string(data.counts.not_checked) +
                       " URLs not checked");
    }
    header_row(out, "Pages fetched", std::to_string(h.pages_fetched));
    header_row(out, "URLs",
               std::to_string(h.total) + " (" + std::to_string(h.internal) + " internal, " +
                   std::to_string(h.external) + " external)");
    if (!h.settings.empty()) {
        out += "<dt>Settings</dt><dd class=\"settings\">";
        for (std::size_t i = 0; i < h.settings.size(); ++i) {
            // The separator goes before each setting but the first, so none is left over at the
            // end.
            out += i == 0 ? "<span>" : " · <span>";
            text(out, h.settings[i].first);
            out += " <strong>";
            text(out, h.settings[i].second);
            out += "</strong></span>";
        }
        out += "</dd>\n";
    }
    out += "</dl>\n";
    for (const std::string& note : data.notes) {
        out += "<p class=\"note\">";
        text(out, note);
        out += "</p>\n";
    }
}

/// The summary box: the verdict and a count with a link for each section.
void summary_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    // Gives the verdict first, then the jumps. The verdict follows `totals.failures` alone, so a
    // report with broken links still passes when --fail-on counts none of them.
    out += "<nav class=\"summary\" id=\"summary\"><h2>Summary</h2>\n<ul>\n<li class=\"verdict ";
    out += totals.failures > 0 ? "fails" : "passes";
    out += "\">Failing the check: " + std::to_string(totals.failures) +
           " <span class=\"note\">(--fail-on ";
    text(out, data.fail_on.names());
    out += ")</span></li>\n";
    // The ids passed here are repeated by hand in the section headings below; rename them in both
    // places.
    summary_item(out, "broken", "Broken links", totals.broken,
                 "(" + std::to_string(totals.broken_internal) + " on the site, " +
                     std::to_string(totals.broken_external) + " external; " +
                     std::to_string(totals.linking_pages) + " linking pages to fix)");
    summary_item(out, "anchors", "Missing anchors", totals.missing_anchors);
    summary_item(out, "redirects", "Redirects", totals.redirected);
    summary_item(out, "robots", DISALLOWED_HEADING, totals.disallowed);
    if (data.changes) {
        const RecheckChanges& c = *data.changes;
        // The count is of fixed and newly broken URLs only. With 3 fixed, 2 newly broken and 7
        // that answered otherwise it shows 5; the 7 appear in the section itself.
        summary_item(out, "changes", CHANGES_HEADING, c.fixed.size() + c.newly_broken.size(),
                     "(" + std::to_string(c.fixed.size()) + " fixed, " +
                         std::to_string(c.newly_broken.size()) + " newly broken)");
    }
    out +=
        "<li><a href=\"#status\">URLs by status</a> · <a href=\"#slowest\">Slowest pages</a>"
        "</li>\n</ul></nav>\n";
}

/// The URLs that robots.txt kept the crawl from.
void disallowed_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    // The heading is converted to a string first because two character pointers cannot be joined
    // with +.
    out += "<h2 id=\"robots\">" + std::string(DISALLOWED_HEADING) + " (" +
           std::to_string(totals.disallowed) + ")</h2>\n";
    if (data.disallowed.empty()) {
        out += "<p class=\"none\">None.</p>\n";
    } else {
        out += "<ul>\n";
        // url_link turns these into links for a reader to open, although the crawl itself kept
        // away from them.
        for (const std::string& url : data.disallowed) {
            out += "<li><code>";
            url_link(out, url);
            out += "</code></li>\n";
        }
        out += "</ul>\n";
    }
}

/// The slowest pages with their times.
void slowest_section(std::string& out, const ReportData& data)
{
    out += "<h2 id=\"slowest\">Slowest pages</h2>\n";
    if (data.slowest.empty()) {
        out += "<p class=\"none\">No timings recorded.</p>\n";
    } else {
        out += "<table><thead><tr><th>Page</th><th>ms</th></tr></thead><tbody>\n";
        for (const SlowPage& p : data.slowest) {
            out += "<tr><td>";
            url_link(out, p.url);
            out += "</td><td>" + std::to_string(p.ms) + "</td></tr>\n";
        }
        out += "</tbody></table>\n";
    }
}

}  // namespace

// Builds the whole page in memory, in the order a reader sees it. header_section has to come
// first, as it opens the document, and the closing tags at the end match what it leaves open. The
// sections share one `out` and only append to it.
std::string html_report_text(const ReportData& data)
{
    // Counted once and handed on, so that the summary and the section headings show the same
    // numbers.
    const ResultCounts totals = result_counts(data);
    std::string out;
    // A rough estimate to save reallocations, not a limit. For 100 broken links, 20 slow pages and
    // 40 redirects it is 4096 + 51200 + 2560 + 10240 = 68096 bytes; a longer report just makes the
    // string grow.
    out.reserve(4096 + data.broken.size() * 512 + data.slowest.size() * 128 +
                data.redirected.size() * 256);
    header_section(out, data);
    summary_section(out, data, totals);
    out += "<h2 id=\"status\">URLs by status</h2>\n";
    chart(out, data.counts);
    if (data.changes) {
        changes_section(out, *data.changes);
    }
    broken_section(out, data, totals);
    anchors_section(out, data, totals);
    redirects_section(out, data);
    disallowed_section(out, data, totals);
    slowest_section(out, data);
    out += "</body>\n</html>\n";
    return out;
}

void write_html_report(const ReportData& data, const std::string& path)
{
    // The text is complete before the file is touched, so an exception while it is being built
    // leaves an existing report at `path` as it was.
    write_file_atomically(path, html_report_text(data));
}

// Puts the reports of several sites on one page: a table of the sites with their counts, then a
// section for each with the body of its own report. The style sheet is written once, in the shared
// head. The `data` of each site must be set, as it is dereferenced unchecked; with no sites the
// table is simply empty.
std::string html_fleet_text(const std::vector<SiteReport>& sites)
{
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Link report: " +
        std::to_string(sites.size()) + " sites</title>\n<style>";
    out += STYLE;
    out += "</style>\n</head>\n<body>\n<h1>Link report: " + std::to_string(sites.size()) +
           " sites</h1>\n<table class=\"sites\"><thead><tr><th>Site</th><th>Seed</th>"
           "<th>Broken links</th><th>Failing the check</th></tr></thead><tbody>\n";
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const ResultCounts counts = result_counts(*sites[i].data);
        out += "<tr class=\"";
        out += counts.failures > 0 ? "fails" : "passes";
        // Sites are numbered from 1, by position and not by name, so two sites with the same name
        // still get different ids. The section below must use the same number.
        out += "\"><td><a href=\"#site" + std::to_string(i + 1) + "\">";
        text(out, sites[i].name);
        out += "</a></td><td>";
        url_link(out, sites[i].data->crawl.seed);
        out += "</td><td>" + std::to_string(counts.broken) + "</td><td>" +
               std::to_string(counts.failures) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
    for (std::size_t i = 0; i < sites.size(); ++i) {
        // The site's own report, its ids and the links to them made the site's: the markup
        // around the site's texts is this file's own, and the texts have their quotes escaped.
        const std::string page = html_report_text(*sites[i].data);
        // Must match the end of the head in header_section byte for byte. The search result is
        // used without a check, so a difference would make the copy start at a wrong place. The
        // site's own h1 is skipped together with the marker, because a heading with the site's
        // name replaces it.
        const std::string body_start = "<body>\n<h1>Link report</h1>\n";
        const std::size_t from = page.find(body_start) + body_start.size();
        // Searched from the end, since the closing tag is the last thing html_report_text writes
        // apart from the end of the document.
        const std::size_t to = page.rfind("</body>");
        const std::string prefix = "site" + std::to_string(i + 1);
        out += "<section id=\"" + prefix + "\">\n<h1>Site ";
        text(out, sites[i].name);
        out += "</h1>\n";
        // Copies the body piece by piece and puts the site's prefix into ids and jumps. For the
        // second site, id="broken" becomes id="site2-broken" and href="#broken" becomes
        // href="#site2-broken". Links to web pages stay as they are, because the text searched for
        // includes the #.
        for (std::size_t at = from; at < to;) {
            const std::size_t id = page.find(" id=\"", at);
            const std::size_t href = page.find(" href=\"#", at);
            // A search without a result gives npos, the largest size, so the minimum picks the
            // nearer match, or `to` when none is left before the end of the body.
            const std::size_t next = std::min({id, href, to});
            out.append(page, at, next - at);
            if (next == to) {
                break;
            }
            const std::string_view attribute = next == id ? " id=\"" : " href=\"#";
            out += attribute;
            out += prefix + '-';
            // Goes on behind the attribute's opening, which is already written, so the same match
            // is not found again and the old id follows the prefix in the next piece copied.
            at = next + attribute.size();
        }
        out += "</section>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace sitelark
