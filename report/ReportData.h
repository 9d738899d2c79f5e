#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitelark {

/// How a checked URL ended, as a report groups it. `robots`: robots.txt kept the crawl from
/// fetching it, so it is neither checked nor broken.
enum class StatusClass : std::uint8_t {
    s2xx,
    s3xx,
    s4xx,
    s5xx,
    failed,
    robots,
    not_checked,
    other
};

/// The class of a visit: `ok` false is a failed visit (`robots` when its `error` is the
/// catalogue's ROBOTS_REFUSAL), no status an unchecked URL.
StatusClass status_class(bool visited, bool ok, std::optional<std::int64_t> status,
                         std::string_view error = {}) noexcept;

/// What fails a check (sitelark-check's --fail-on): which of the broken links, and whether
/// missing anchors and URLs that robots.txt kept the crawl from count too.
struct FailOn {
    bool s4xx = true;
    bool s5xx = true;
    bool failed = true;  ///< no answer: refused, timed out, DNS, TLS
    bool other = true;   ///< a status outside 100 to 599 (999, 0, ...)
    bool anchors = false;
    bool robots = false;

    /// The values chosen, as --fail-on takes them: "4xx,5xx,failed,other".
    std::string names() const;
};

/// A page that links to a target, and how.
struct LinkingPage {
    std::string url;
    std::string kind;      ///< "anchor", "image", ...; the link's kind as catalogued
    std::string fragment;  ///< the fragment the link names, "" for none
};

/// One broken target (as catalogue/Broken.h defines it) with every page that links to it.
struct BrokenLink {
    std::string url;
    std::optional<std::int64_t> status;  ///< absent for a failed visit
    std::string reason;                  ///< the failure's text, or the status's reason phrase
    bool internal = true;
    std::string final_url;  ///< where redirects ended, "" when there were none
    std::int64_t redirects = 0;
    std::optional<std::int64_t> first_status;  ///< the first response's status when redirected
    std::vector<LinkingPage> pages;
};

/// A link to a fragment that its target page does not define.
struct MissingAnchor {
    std::string page;  ///< the linking page
    std::string target;
    std::string fragment;
};

/// A page and how long it took to answer.
struct SlowPage {
    std::string url;
    std::int64_t ms = 0;
};

/// A URL answered with a redirect, or fetched through redirects.
struct RedirectedUrl {
    std::string url;
    std::string final_url;  ///< "" when not known (the redirect was not followed)
    std::int64_t redirects = 0;
    std::optional<std::int64_t> status;  ///< the final answer's status
};

/// One checked URL, for the formats that list every URL (JUnit).
struct CheckedUrl {
    std::string url;
    StatusClass status_class = StatusClass::not_checked;
    std::optional<std::int64_t> status;
    std::string error;
    bool broken = false;
    std::optional<std::int64_t> ms;  ///< time to the answer, when recorded
};

/// How one check of a URL ended, as a re-check compares them.
struct Verdict {
    StatusClass status_class = StatusClass::not_checked;
    std::optional<std::int64_t> status;
    std::string error;  ///< the failure's text

    bool operator==(const Verdict&) const = default;
};

/// A URL whose check a re-check changed, or one it checked for the first time.
struct Change {
    std::string url;
    bool internal = true;
    Verdict before;  ///< not_checked for a URL the re-check checked first
    Verdict after;
    std::string found_on;  ///< the page the URL was first found on ("" for the seed)
};

/// What a re-check changed, against the crawls it continues.
struct RecheckChanges {
    std::int64_t fetched_again = 0;  ///< URLs checked before and fetched again
    /// Each list internal URLs first, then by URL.
    std::vector<Change> fixed;         ///< broken before, not broken now
    std::vector<Change> newly_broken;  ///< not broken before (new URLs too), broken now
    std::vector<Change> changed;       ///< checked before, answered otherwise, as broken as before
    std::vector<Change> new_links;     ///< checked for the first time, broken or not

    /// The four lists with their titles ("Fixed", "Newly broken", "Answered otherwise", "New
    /// links"), in the order every format shows them.
    std::array<std::pair<const char*, const std::vector<Change>*>, 4> titled() const
    {
        return {{{"Fixed", &fixed},
                 {"Newly broken", &newly_broken},
                 {"Answered otherwise", &changed},
                 {"New links", &new_links}}};
    }
};

/// The crawl a report describes.
struct CrawlHeader {
    std::string seed;
    std::string kind{"crawl"};  ///< crawl, resume or recheck
    std::string started;        ///< as stored ("YYYY-MM-DD HH:MM:SS", UTC), "" when unknown
    std::string ended;
    std::optional<std::int64_t> duration_s;
    std::string outcome;  ///< finished, stopped, failed; "" while running or unknown
    /// The flag whose budget ended the crawl before everything was checked ("--time-limit",
    /// "--max-urls"), "" when none did; known only to the run that crawled.
    std::string cut_short;
    std::int64_t pages_fetched = 0;
    std::int64_t total = 0;
    std::int64_t internal = 0;
    std::int64_t external = 0;
    std::vector<std::pair<std::string, std::string>> settings;
};

/// Counts of URLs by how their check ended.
struct StatusCounts {
    std::int64_t s2xx = 0;
    std::int64_t s3xx = 0;
    std::int64_t s4xx = 0;
    std::int64_t s5xx = 0;
    std::int64_t failed = 0;
    std::int64_t robots = 0;  ///< disallowed by robots.txt, not fetched
    std::int64_t not_checked = 0;
    std::int64_t other = 0;  ///< 1xx and statuses outside 100..599

    std::int64_t& of(StatusClass c) noexcept;
    std::int64_t of(StatusClass c) const noexcept;
};

/// Everything a report shows, independent of where it came from: the one model of a check's
/// result that the summary, every report and the exit status read. Plain data: any thread.
struct ReportData {
    CrawlHeader crawl;
    StatusCounts counts;
    /// What fails the check; load_report leaves the default, sitelark-check sets --fail-on's.
    FailOn fail_on;
    /// The broken targets (catalogue/Broken.h), one entry each, internal ones first, then by
    /// URL; the external ones are the "failed external links".
    std::vector<BrokenLink> broken;
    std::vector<MissingAnchor> missing_anchors;
    /// URLs that robots.txt kept the crawl from (not checked, not broken), internal ones
    /// first, then by URL.
    std::vector<std::string> disallowed;
    std::vector<SlowPage> slowest;          ///< slowest first
    std::vector<CheckedUrl> checked;        ///< every visited URL, id order
    std::vector<RedirectedUrl> redirected;  ///< id order
    /// What the catalogue does not record, and so what the report cannot tell, one sentence
    /// each (a catalogue written before the crawl history, for instance).
    std::vector<std::string> notes;
    /// When the report's crawl is a re-check (or a resume of one) that continues earlier
    /// crawls: what it changed. The rest of the report is the whole site after it.
    std::optional<RecheckChanges> changes;
};

/// The class by which --fail-on judges a broken link: failed, 4xx, 5xx or other.
StatusClass failure_class(const BrokenLink& link) noexcept;

/// Whether `fail_on` counts this broken link against the check.
bool counts_against(const BrokenLink& link, const FailOn& fail_on) noexcept;

/// The counts every format shows, all from one ReportData.
struct ResultCounts {
    std::size_t broken = 0;           ///< broken targets
    std::size_t broken_internal = 0;  ///< of them on the seed's host
    std::size_t broken_external = 0;
    std::size_t linking_pages = 0;  ///< (broken target, linking page) pairs
    std::size_t missing_anchors = 0;
    std::size_t redirected = 0;
    std::size_t disallowed = 0;
    /// What fails the check under `fail_on`: broken links it counts, plus missing anchors and
    /// disallowed URLs when it names them.
    std::size_t failures = 0;
};
ResultCounts result_counts(const ReportData& data);

/// Whether the check fails under the data's `fail_on`: the verdict of the exit status.
bool check_fails(const ReportData& data);

/// The label of a status class: "2xx", "3xx", "4xx", "5xx", "failed", "robots.txt",
/// "not checked", "other".
const char* status_class_label(StatusClass c) noexcept;

/// The heading of the URLs robots.txt kept the crawl from.
inline constexpr const char* DISALLOWED_HEADING = "Disallowed by robots.txt, not checked";

/// `text` (a URL, or text from a page or a server) with nothing a terminal or a line-based
/// reader would act on: C0 controls, DEL, C1 controls (U+0080 to U+009F) and bytes that are not
/// UTF-8 percent-encoded byte by byte ("\x1b" becomes "%1B"), as a URL holds them anyway.
std::string printable(std::string_view text);

/// The reason phrase of an HTTP status ("Not Found"), or "" for one not known.
const char* reason_phrase(std::int64_t status) noexcept;

/// The status or failure of a broken link as one short text: "404 Not Found", or the reason.
std::string describe_failure(const BrokenLink& link);

/// A verdict as one short text: "404 Not Found", "200", the failure's text, "Disallowed by
/// robots.txt", "not checked".
std::string describe_verdict(const Verdict& verdict);

/// The heading of a re-check's changes.
inline constexpr const char* CHANGES_HEADING = "Changed by the re-check";

/// A page that links to a broken target, once, with its links there: how many, of which kinds
/// and with which fragments.
struct LinkingPageCount {
    std::string url;
    std::vector<std::string> kinds;      ///< each kind once, in order
    std::size_t links = 0;               ///< links from this page to the target
    std::vector<std::string> fragments;  ///< the links' fragments, "" left out, each once

    /// The kinds (", "-separated), followed by ", N links" when there are several.
    std::string kind_and_count() const;
};
/// `pages` (as load_report orders them: a page's links together) grouped by page.
std::vector<LinkingPageCount> count_linking_pages(const std::vector<LinkingPage>& pages);

}  // namespace sitelark
