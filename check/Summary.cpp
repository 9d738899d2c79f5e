/*
 * Prints the results of a check on stdout in two forms: a summary for people and workflow commands
 * for GitHub Actions. Both only read a finished ReportData and write through Out, which falls
 * silent after a failed write. URLs and verdicts pass through printable() first, and in
 * annotations through command_data() as well. The summary runs from the counts through a
 * re-check's changes to the capped lists, and closes with how the crawl ended; annotations are not
 * capped.
 */
#include "check/Summary.h"

#include "report/Accepted.h"
#include "text/Text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace sitelark {

namespace {

/// How many broken targets the summary lists before pointing at the report.
constexpr std::size_t SUMMARY_LIMIT = 50;

/// Standard output for the summary: once a write fails (a reader that closed the pipe, as
/// `| head` does; SIGPIPE is ignored) the rest is dropped, and the check goes on to its reports
/// and exit status.
class Out {
public:
    // The format string is argument 2 because the hidden this pointer counts as argument 1.
    __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...)
    {
        // The error flag belongs to stdout and stays set, so Out needs no state of its own and a
        // new Out also sees an earlier failure. As stdout may be buffered, the failure can show
        // some calls after the text that caused it.
        if (std::ferror(stdout)) {
            return;
        }
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
};

/// printable(), as a C string for printf.
struct Shown {
    // Owns the converted text. A temporary Shown lives until the end of the full expression, so
    // its c_str() stays valid throughout the out(...) call it is written in, but must not be kept
    // longer.
    explicit Shown(std::string_view raw) : text(printable(raw)) {}
    const char* c_str() const { return text.c_str(); }
    std::string text;
};

/// Prints "  ... and N more" once `shown` passed SUMMARY_LIMIT; true when the list ends there.
bool capped(Out& out, std::size_t& shown, std::size_t total, const char* where)
{
    // Called once per entry, before it is printed, with `shown` starting at 0 for each list. With
    // 60 entries the first 50 calls return false, and the 51st prints "and 10 more" and returns
    // true. A list of exactly 50 gets no such line.
    if (++shown <= SUMMARY_LIMIT) {
        return false;
    }
    out("  ... and %zu more (%s)\n", total - SUMMARY_LIMIT, where);
    return true;
}

/// The section of what a re-check changed.
void print_changes(Out& out, const RecheckChanges& changes)
{
    out("%s: %lld URLs fetched again, %zu fixed, %zu newly broken, %zu answered otherwise, "
        "%zu new links\n",
        CHANGES_HEADING, static_cast<long long>(changes.fetched_again), changes.fixed.size(),
        changes.newly_broken.size(), changes.changed.size(), changes.new_links.size());
    const auto lists = changes.titled();
    for (const auto& [title, list] : lists) {
        if (list->empty()) {
            continue;
        }
        out("  %s (%zu):\n", title, list->size());
        std::size_t shown = 0;
        for (const Change& c : *list) {
            if (capped(out, shown, list->size(), "write a report with --report")) {
                break;
            }
            out("    %s -> %s  %s%s", Shown(describe_verdict(c.before)).c_str(),
                Shown(describe_verdict(c.after)).c_str(), Shown(c.url).c_str(),
                c.internal ? "" : "  (external)");
            // Compares addresses, not contents: titled() hands out pointers to the lists inside
            // `changes`, so this picks the new links alone for the "found on" part.
            if (list == &changes.new_links && !c.found_on.empty()) {
                out("  found on %s", Shown(c.found_on).c_str());
            }
            out("\n");
        }
    }
}

/// `text` escaped for the message of a GitHub Actions workflow command.
std::string command_data(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        // The percent sign is escaped too, so that a literal %0A in a URL becomes %250A and is
        // shown as written instead of turning into a line break. A raw line break would end the
        // command early. Each input character is handled once, so the inserted percent signs are
        // not escaped again.
        out += c == '%' ? "%25" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
    }
    return out;
}

/// Terminal colours for the summary, empty when it is not for a terminal.
struct Colours {
    // Empty by default, so the callers can print the colours unconditionally.
    const char* bad = "";
    const char* warn = "";
    const char* off = "";

    /// On a terminal, unless NO_COLOR is set (and not empty).
    static Colours wanted()
    {
        const char* no_colour = std::getenv("NO_COLOR");
        if (!isatty(STDOUT_FILENO) || (no_colour != nullptr && *no_colour != '\0')) {
            return {};
        }
        // Red, yellow and reset, in the order of the members `bad`, `warn` and `off`; reordering
        // those would swap the colours.
        return {"\x1b[31m", "\x1b[33m", "\x1b[0m"};
    }
};

/// The summary's head: how the crawl ended and what it counted.
void print_counts(Out& out, const ReportData& data, const CheckOptions& o, bool stopped)
{
    const CrawlHeader& h = data.crawl;
    // An interruption takes precedence over the recorded outcome, and an empty outcome reads as
    // "done".
    out("%s: %s", Shown(h.seed).c_str(),
        stopped ? "stopped" : (h.outcome.empty() ? "done" : Shown(h.outcome).c_str()));
    if (h.duration_s) {
        out(" in %lld s", static_cast<long long>(*h.duration_s));
    }
    // The leading line break ends the head line, whether or not a duration was added to it.
    out("\n  %lld pages fetched, %lld URLs (%lld internal, %lld external)\n",
        static_cast<long long>(h.pages_fetched), static_cast<long long>(h.total),
        static_cast<long long>(h.internal), static_cast<long long>(h.external));
    if (o.crawl.request.insecure) {
        out("  TLS certificates and host names not verified (--insecure)\n");
    }
    if (!o.accept.empty()) {
        out("  statuses accepted as fine: %s (--accept)\n", to_string(o.accept).c_str());
    }
    const StatusCounts& c = data.counts;
    // Left open with a trailing comma: the counts that appear only when above zero follow on the
    // same line, and "not checked", which is printed even at zero, closes it.
    out("  2xx %lld, 3xx %lld, 4xx %lld, 5xx %lld, failed %lld, ", static_cast<long long>(c.s2xx),
        static_cast<long long>(c.s3xx), static_cast<long long>(c.s4xx),
        static_cast<long long>(c.s5xx), static_cast<long long>(c.failed));
    if (c.other > 0) {
        out("other %lld, ", static_cast<long long>(c.other));
    }
    if (c.robots > 0) {
        out("disallowed by robots.txt %lld, ", static_cast<long long>(c.robots));
    }
    out("not checked %lld\n", static_cast<long long>(c.not_checked));
}

/// The broken links, the missing anchors and (with --warn-redirects) the redirects, each list
/// capped.
void print_lists(Out& out, const ReportData& data, const CheckOptions& o,
                 const ResultCounts& totals)
{
    const Colours colour = Colours::wanted();
    if (!data.broken.empty()) {
        out("%sBroken links (%zu):%s\n", colour.bad, totals.broken, colour.off);
    }
    std::size_t shown = 0;
    for (const BrokenLink& link : data.broken) {
        if (capped(out, shown, data.broken.size(), "write a report with --report")) {
            break;
        }
        out("  %s%s%s  %s%s\n", colour.bad, Shown(describe_failure(link)).c_str(), colour.off,
            Shown(link.url).c_str(), link.internal ? "" : "  (external)");
        // A page that links to the target several times (with other fragments) is one line.
        for (const LinkingPageCount& page : count_linking_pages(link.pages)) {
            out("      linked from %s (%s)\n", Shown(page.url).c_str(),
                Shown(page.kind_and_count()).c_str());
        }
    }
    if (!data.missing_anchors.empty()) {
        out("%sMissing anchors (%zu):%s\n", colour.warn, totals.missing_anchors, colour.off);
        // The lists share this counter. Without the reset, 50 broken links would make the first
        // missing anchor number 51, and the list would be cut at once.
        shown = 0;
        for (const MissingAnchor& a : data.missing_anchors) {
            if (capped(out, shown, data.missing_anchors.size(), "write a report with --report")) {
                break;
            }
            out("  %s links to %s#%s\n", Shown(a.page).c_str(), Shown(a.target).c_str(),
                Shown(a.fragment).c_str());
        }
    }
    if (o.warn_redirects && !data.redirected.empty()) {
        out("Redirected (%zu, warnings):\n", data.redirected.size());
        shown = 0;
        for (const RedirectedUrl& r : data.redirected) {
            if (capped(out, shown, data.redirected.size(), "the JSON report lists them all")) {
                break;
            }
            // An empty final URL leaves out the arrow as well.
            out("  %s%s%s\n", Shown(r.url).c_str(), r.final_url.empty() ? "" : " -> ",
                Shown(r.final_url).c_str());
        }
    }
}

}  // namespace

void print_summary(const ReportData& data, const CheckOptions& o, bool stopped)
{
    Out out;
    print_counts(out, data, o, stopped);
    const ResultCounts totals = result_counts(data);
    // Shown as soon as there is a problem of one of these kinds, even when the number of failures
    // is 0; naming the --fail-on setting then explains why the check can still pass.
    if (totals.broken + totals.missing_anchors + totals.disallowed > 0) {
        out("  failing the check: %zu (--fail-on %s)\n", totals.failures,
            data.fail_on.names().c_str());
    }
    if (data.changes) {
        print_changes(out, *data.changes);
    }
    print_lists(out, data, o, totals);
    const CrawlHeader& h = data.crawl;
    const StatusCounts& c = data.counts;
    // Independent of `stopped`: a crawl can be reported both as cut short and as interrupted.
    if (!h.cut_short.empty()) {
        out("Cut short by %s: %lld URLs not checked.\n", h.cut_short.c_str(),
            static_cast<long long>(c.not_checked));
    }
    if (stopped) {
        out("Interrupted: the rest stays queued; --resume continues the crawl.\n");
    }
    for (const std::string& note : data.notes) {
        out("Note: %s\n", note.c_str());
    }
    // stdout is fully buffered on a pipe or file; flushing here puts the summary out before
    // whatever the process does next.
    std::fflush(stdout);
}

void print_annotations(const ReportData& data)
{
    Out out;
    for (const BrokenLink& link : data.broken) {
        // The level is decided per link, so one run can mix errors and warnings. Missing anchors
        // below share a single level, taken from fail_on.anchors.
        const char* level = counts_against(link, data.fail_on) ? "error" : "warning";
        const std::string what = describe_failure(link) + ": " + link.url;
        const auto pages = count_linking_pages(link.pages);
        // A broken link without linking pages would get no annotation from the loop below, so it
        // gets one here that names only the failure and the URL.
        if (pages.empty()) {
            out("::%s title=Broken link::%s\n", level, command_data(printable(what)).c_str());
        }
        for (const LinkingPageCount& page : pages) {
            // Each command must stand on a line of its own. command_data() is applied last, so
            // that nothing alters the escapes it has put in.
            out("::%s title=Broken link::%s linked from %s\n", level,
                command_data(printable(what)).c_str(), command_data(printable(page.url)).c_str());
        }
    }
    for (const MissingAnchor& a : data.missing_anchors) {
        out("::%s title=Missing anchor::%s links to %s#%s\n",
            data.fail_on.anchors ? "error" : "warning", command_data(printable(a.page)).c_str(),
            command_data(printable(a.target)).c_str(), command_data(printable(a.fragment)).c_str());
    }
    std::fflush(stdout);
}

}  // namespace sitelark
