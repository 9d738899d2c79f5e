// The Markdown report, for a pull-request comment.
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <string>

namespace sitelark {

namespace {

/// The most a report may hold and still be posted as one pull-request comment (GitHub takes
/// 65,536 characters): rows beyond it are counted, not listed.
constexpr std::size_t COMMENT_BUDGET = 60000;

/// Appends `text` so that Markdown shows it as written, also inside a table cell: every
/// punctuation character with a Markdown meaning backslash-escaped, '<' and '>' as entities (so
/// no HTML gets through), line breaks and other control characters as spaces.
void md(std::string& out, std::string_view text)
{
    // Works byte by byte: every character handled specially is ASCII, so the bytes of a multi-byte
    // UTF-8 character pass through unchanged. For example, `a|b_c` becomes `a\|b\_c`, which stays
    // inside one table cell.
    for (const char c : text) {
        switch (c) {
        case '\\':
        case '`':
        case '*':
        case '_':
        case '[':
        case ']':
        case '(':
        case ')':
        case '#':
        case '|':
        case '!':
        case '~':
            out += '\\';
            out += c;
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        default:
            // The cast matters where char is signed: bytes from 0x80 up would be negative there,
            // count as less than 0x20 and turn non-ASCII text into spaces.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                out += ' ';
            } else {
                out += c;
            }
        }
    }
}

// Returns the escaped text as a value, for use inside a chain of `+`. Text must go through md only
// once, since a second pass would escape the backslashes of the first.
std::string md(std::string_view text)
{
    std::string out;
    md(out, text);
    return out;
}

/// What a re-check changed: a table of each list that is not empty.
void changes_section(std::string& out, const RecheckChanges& changes)
{
    out += "### " + std::string(CHANGES_HEADING) + "\n\n";
    out += std::to_string(changes.fetched_again) +
           " URLs fetched again: " + std::to_string(changes.fixed.size()) + " fixed, " +
           std::to_string(changes.newly_broken.size()) + " newly broken, " +
           std::to_string(changes.changed.size()) + " answered otherwise; " +
           std::to_string(changes.new_links.size()) + " new links checked.\n\n";
    const auto lists = changes.titled();
    for (const auto& [title, list] : lists) {
        // An empty list is skipped together with its table header.
        if (list->empty()) {
            continue;
        }
        out += "| " + std::string(title) + " | Before | Now | Found on |\n|---|---|---|---|\n";
        std::size_t listed = 0;
        for (const Change& c : *list) {
            // The budget is compared with the whole report so far, in bytes, which are never fewer
            // than its characters. Rows written by earlier sections therefore use it up too.
            if (out.size() > COMMENT_BUDGET) {
                // The leading line break leaves a blank line after the last row; without it this
                // sentence would become a row of the table. With 500 changes and 320 rows written,
                // it says that 180 more follow.
                out += "\n… and " + std::to_string(list->size() - listed) +
                       " more: see the HTML or JSON report.\n";
                break;
            }
            ++listed;
            out += "| " + md(c.url) + (c.internal ? "" : " (external)") + " | " +
                   md(describe_verdict(c.before)) + " | " + md(describe_verdict(c.after)) + " | " +
                   md(c.found_on) + " |\n";
        }
        // The blank line ends the table. Without it the header row of the next list would be read
        // as one more row of this one.
        out += '\n';
    }
}

/// The crawl's description, the verdict, the notes and the count of URLs by status.
void header_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    const CrawlHeader& h = data.crawl;
    // The heading must stay the first line of the report and fill exactly one line, because
    // markdown_fleet_text cuts the text after its first line break. md keeps this true by turning
    // line breaks in the seed into spaces.
    out += "## Link report: " + md(h.seed) + "\n\n";
    // A Markdown table needs a header row, so this one has empty cells and the names stand in the
    // first column.
    out += "| | |\n|---|---|\n";
    out += "| Crawl | " + md(h.kind) + " |\n";
    out += "| Started | " + md(h.started) + " |\n";
    out += "| Ended | " + md(h.ended) + " |\n";
    // The row is left out when no duration is known, rather than showing a zero.
    if (h.duration_s) {
        out += "| Duration | " + std::to_string(*h.duration_s) + " s |\n";
    }
    out += "| Outcome | " + md(h.outcome) + " |\n";
    out += "| Pages fetched | " + std::to_string(h.pages_fetched) + " |\n";
    out += "| URLs | " + std::to_string(h.total) + " (" + std::to_string(h.internal) +
           " internal, " + std::to_string(h.external) + " external) |\n";
    // The number is the one check_fails tests against zero, followed by the classes that were
    // chosen to count, for example `(--fail-on 4xx,5xx)`.
    out += "| Failing the check | " + std::to_string(totals.failures) + " (--fail-on " +
           md(data.fail_on.names()) + ") |\n\n";
    // The blank line after each note makes it a block quote of its own; otherwise neighbouring
    // notes would run together into one paragraph.
    for (const std::string& note : data.notes) {
        out += "> " + md(note) + "\n\n";
    }

    const StatusCounts& c = data.counts;
    if (!h.cut_short.empty()) {
        out += "**Cut short by " + md(h.cut_short) + ": " + std::to_string(c.not_checked) +
               " URLs not checked.**\n\n";
    }
    out +=
        "| 2xx | 3xx | 4xx | 5xx | failed | other | robots.txt | not checked |\n"
        "|---:|---:|---:|---:|---:|---:|---:|---:|\n";
    out += "| " + std::to_string(c.s2xx) + " | " + std::to_string(c.s3xx) + " | " +
           std::to_string(c.s4xx) + " | " + std::to_string(c.s5xx) + " | " +
           std::to_string(c.failed) + " | " + std::to_string(c.other) + " | " +
           std::to_string(c.robots) + " | " + std::to_string(c.not_checked) + " |\n\n";
}

/// The broken links with their linking pages, up to the comment's budget.
void broken_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    // The heading gives the full number of broken links, also when the table below is cut off by
    // the budget.
    out += "### Broken links (" + std::to_string(totals.broken) + ")\n\n";
    if (data.broken.empty()) {
        out += "None.\n\n";
    } else {
        out += "| Target | Status | Linked from | Kind |\n|---|---|---|---|\n";
        // Counts links, not table rows, since one link takes a row for each of its linking pages.
        // The remainder given at the cut is therefore a number of links as well.
        std::size_t listed = 0;
        for (const BrokenLink& link : data.broken) {
            if (out.size() > COMMENT_BUDGET) {
                out += "\n… and " + std::to_string(data.broken.size() - listed) +
                       " more broken links: see the HTML, CSV or JSON report.\n";
                break;
            }
            ++listed;
            // `status` is escaped while it is put together, so the rows below add it without
            // another md. A link that ended in 404 without a reason of its own, after two
            // redirects, reads `404 Not Found after 2 redirects to` and the final address.
            std::string status = md(describe_failure(link));
            if (link.redirects > 0) {
                status += " after " + std::to_string(link.redirects) + " redirect" +
                          (link.redirects == 1 ? "" : "s") + " to " + md(link.final_url);
            }
            if (!link.internal) {
                status += " (external)";
            }
            // The loop below writes nothing for a link without linking pages, so it gets its
            // single row here. This is the case for all links when LoadOptions::linking_pages was
            // off.
            if (link.pages.empty()) {
                out += "| " + md(link.url) + " | " + status + " | | |\n";
            }
            // Only the first row of a link shows its status; the further rows repeat the target
            // and leave that cell empty, so three linking pages give three rows and one status.
            bool first = true;
            for (const LinkingPageCount& page : count_linking_pages(link.pages)) {
                out += "| " + md(link.url) + " | " + (first ? status : std::string()) + " | " +
                       md(page.url) + " | " + md(page.kind_and_count()) + " |\n";
                first = false;
            }
        }
        out += '\n';
    }
}

/// The missing anchors, when there are any, up to the comment's budget.
void anchors_section(std::string& out, const ReportData& data, const ResultCounts& totals)
{
    // Without missing anchors the section is absent altogether, heading included, whereas the
    // broken links section then says "None."
    if (!data.missing_anchors.empty()) {
        out += "### Missing anchors (" + std::to_string(totals.missing_anchors) + ")\n\n";
        out += "| Page | Links to | Fragment |\n|---|---|---|\n";
        std::size_t listed = 0;
        for (const MissingAnchor& a : data.missing_anchors) {
            if (out.size() > COMMENT_BUDGET) {
                out += "\n… and " + std::to_string(data.missing_anchors.size() - listed) +
                       " more missing anchors.\n";
                break;
            }
            ++listed;
            out += "| " + md(a.page) + " | " + md(a.target) + " | \\#" + md(a.fragment) + " |\n";
        }
        out += '\n';
    }
}

/// The URLs that robots.txt kept the crawl from, when there are any, up to the comment's budget.
void disallowed_section(std::string& out, const ReportData& data)
{
    if (!data.disallowed.empty()) {
        out += "### " + std::string(DISALLOWED_HEADING) + " (" +
               std::to_string(data.disallowed.size()) + ")\n\n";
        std::size_t listed = 0;
        // Being the last section, this list gets only what the others left of the budget. If they
        // used it up, the heading is followed directly by the count of all URLs.
        for (const std::string& url : data.disallowed) {
            if (out.size() > COMMENT_BUDGET) {
                // The blank line made by the leading line break ends the list; otherwise this text
                // would be taken as a continuation of the last item.
                out += "\n… and " + std::to_string(data.disallowed.size() - listed) + " more.\n";
                break;
            }
            ++listed;
            out += "- " + md(url) + "\n";
        }
        out += '\n';
    }
}

}  // namespace

// Puts the sections into one string whose length is what they check against COMMENT_BUDGET, so
// their order is also their priority: changes come first, then broken links, anchors and
// disallowed URLs. The totals are computed once and handed on, so that all sections show the same
// numbers.
std::string markdown_report_text(const ReportData& data)
{
    const ResultCounts totals = result_counts(data);
    std::string out;
    header_section(out, data, totals);
    if (data.changes) {
        changes_section(out, *data.changes);
    }
    broken_section(out, data, totals);
    anchors_section(out, data, totals);
    disallowed_section(out, data);
    return out;
}

// The whole text is built before the file is written, so an exception while building it leaves the
// file at `path` as it was.
void write_markdown_report(const ReportData& data, const std::string& path)
{
    write_file_atomically(path, markdown_report_text(data));
}

// Starts with a table of one row per site, then adds each site's full report. Every `data` must
// point to a report, as it is dereferenced unchecked. The budget applies to each site's text
// separately, since each is built in its own string.
std::string markdown_fleet_text(const std::vector<SiteReport>& sites)
{
    std::string out = "# Link report: " + std::to_string(sites.size()) + " sites\n\n";
    out += "| Site | Seed | Broken links | Failing the check |\n|---|---|---|---|\n";
    for (const SiteReport& site : sites) {
        const ResultCounts counts = result_counts(*site.data);
        out += "| " + md(site.name) + " | " + md(site.data->crawl.seed) + " | " +
               std::to_string(counts.broken) + " | " + std::to_string(counts.failures) + " |\n";
    }
    for (const SiteReport& site : sites) {
        // Each site's report under its own heading, in place of its first line (the seed's).
        const std::string text = markdown_report_text(*site.data);
        const std::size_t first_line = text.find('\n');
        out += "\n## Site " + md(site.name) + ": " + md(site.data->crawl.seed) + "\n";
        // Copying starts after the first line break, so the blank line that followed the old
        // heading now follows the new one. The npos test is needed because npos + 1 wraps to 0,
        // which would copy the whole text; text.size() copies nothing.
        out.append(text, first_line == std::string::npos ? text.size() : first_line + 1);
    }
    return out;
}

}  // namespace sitelark
