/*
 * Turns the raw results of a crawl into the classes, wording and totals that reports show.
 * status_class sorts a URL's result, and failure_class builds on it to sort a broken link.
 * counts_against compares that class with the chosen FailOn, result_counts sums up over the whole
 * report, and check_fails needs only that sum. The functions keep no state between calls.
 */
#include "report/ReportData.h"

#include "catalogue/LinkRow.h"
#include "text/Utf8.h"

#include <algorithm>

namespace sitelark {

// The order of the tests decides. A URL not visited is never judged by its other values, and a
// robots.txt refusal is picked out before the general failure. A status counts only when `ok` is
// set: 404 with `ok` gives s4xx, without it failed.
StatusClass status_class(bool visited, bool ok, std::optional<std::int64_t> status,
                         std::string_view error) noexcept
{
    if (!visited) {
        return StatusClass::not_checked;
    }
    if (!ok && error == ROBOTS_REFUSAL) {
        return StatusClass::robots;
    }
    if (!ok || !status) {
        return StatusClass::failed;
    }
    const std::int64_t s = *status;
    if (s >= 200 && s < 300) {
        return StatusClass::s2xx;
    }
    if (s >= 300 && s < 400) {
        return StatusClass::s3xx;
    }
    if (s >= 400 && s < 500) {
        return StatusClass::s4xx;
    }
    if (s >= 500 && s < 600) {
        return StatusClass::s5xx;
    }
    // Reached by statuses below 200 or from 600 up, such as 101 or 999.
    return StatusClass::other;
}

// Returns a reference so that a caller can increment the counter of a class directly.
std::int64_t& StatusCounts::of(StatusClass c) noexcept
{
    switch (c) {
    case StatusClass::s2xx:
        return s2xx;
    case StatusClass::s3xx:
        return s3xx;
    case StatusClass::s4xx:
        return s4xx;
    case StatusClass::s5xx:
        return s5xx;
    case StatusClass::failed:
        return failed;
    case StatusClass::robots:
        return robots;
    case StatusClass::not_checked:
        return not_checked;
    case StatusClass::other:
        break;
    }
    return other;
}

std::int64_t StatusCounts::of(StatusClass c) const noexcept
{
    // Casting const away is sound here because the other overload only selects a field and writes
    // nothing; the value is returned as a copy.
    return const_cast<StatusCounts*>(this)->of(c);
}

const char* status_class_label(StatusClass c) noexcept
{
    switch (c) {
    case StatusClass::s2xx:
        return "2xx";
    case StatusClass::s3xx:
        return "3xx";
    case StatusClass::s4xx:
        return "4xx";
    case StatusClass::s5xx:
        return "5xx";
    case StatusClass::failed:
        return "failed";
    case StatusClass::robots:
        return "robots.txt";
    case StatusClass::not_checked:
        return "not checked";
    case StatusClass::other:
        break;
    }
    return "other";
}

const char* reason_phrase(std::int64_t status) noexcept
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // An empty string rather than null, so callers can make a string or string_view of it and
        // test it with empty().
        return "";
    }
}

// Replaces control characters (C0, DEL and C1) and ill-formed UTF-8 by percent-escapes of their
// bytes and keeps everything else. A line feed becomes `%0A`, and U+0085, two bytes in UTF-8,
// becomes `%C2%85`.
std::string printable(std::string_view text)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = decode_utf8(text, pos);
        const std::string_view bytes = text.substr(pos, c.length);
        pos += c.length;
        if (c.code_point != INVALID_CODE_POINT && c.code_point >= 0x20 && c.code_point != 0x7F &&
            !(c.code_point >= 0x80 && c.code_point <= 0x9F)) {
            out += bytes;
            continue;
        }
        for (const char b : bytes) {
            // Without the unsigned type, a byte from 0x80 up could be negative and index outside
            // `hex`.
            const auto byte = static_cast<unsigned char>(b);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

std::string describe_failure(const BrokenLink& link)
{
    if (!link.status) {
        return link.reason.empty() ? std::string("failed") : link.reason;
    }
    std::string text = std::to_string(*link.status);
    // The link's own reason wins over the standard phrase. A 404 without a reason gives `404 Not
    // Found`; a 418 without one has no phrase here and gives just `418`.
    const std::string phrase = link.reason.empty() ? reason_phrase(*link.status) : link.reason;
    if (!phrase.empty()) {
        text += ' ';
        text += phrase;
    }
    return text;
}

// The class is looked at before the status, so a failed verdict shows its error text even if it
// also holds a status.
std::string describe_verdict(const Verdict& verdict)
{
    switch (verdict.status_class) {
    case StatusClass::not_checked:
        return "not checked";
    case StatusClass::robots:
        return std::string(ROBOTS_REFUSAL);
    case StatusClass::failed:
        return verdict.error.empty() ? std::string("failed") : verdict.error;
    default:
        break;
    }
    if (!verdict.status) {
        return "failed";
    }
    std::string text = std::to_string(*verdict.status);
    if (const std::string_view phrase = reason_phrase(*verdict.status); !phrase.empty()) {
        text += ' ';
        text += phrase;
    }
    return text;
}

// Kinds `href` and `src` with three links give `href, src, 3 links`; a single link gives just its
// kind.
std::string LinkingPageCount::kind_and_count() const
{
    std::string text;
    for (const std::string& kind : kinds) {
        text += text.empty() ? "" : ", ";
        text += kind;
    }
    return links > 1 ? text + ", " + std::to_string(links) + " links" : text;
}

// Compares each page only with the entry before it, so links from the same page must stand next to
// each other: pages A, A, B give two entries, but A, B, A would give three. Kinds and fragments
// are kept once each, in the order first met.
std::vector<LinkingPageCount> count_linking_pages(const std::vector<LinkingPage>& pages)
{
    std::vector<LinkingPageCount> counted;
    for (const LinkingPage& page : pages) {
        if (counted.empty() || counted.back().url != page.url) {
            counted.push_back({page.url, {}, 0, {}});
        }
        LinkingPageCount& c = counted.back();
        ++c.links;
        if (std::find(c.kinds.begin(), c.kinds.end(), page.kind) == c.kinds.end()) {
            c.kinds.push_back(page.kind);
        }
        if (!page.fragment.empty() &&
            std::find(c.fragments.begin(), c.fragments.end(), page.fragment) == c.fragments.end()) {
            c.fragments.push_back(page.fragment);
        }
    }
    return counted;
}

// Joins the chosen names with commas in a fixed order, for example `4xx,failed`; the result is
// empty when nothing is chosen.
std::string FailOn::names() const
{
    std::string text;
    for (const auto& [chosen, name] :
         {std::pair{s4xx, "4xx"}, std::pair{s5xx, "5xx"}, std::pair{failed, "failed"},
          std::pair{other, "other"}, std::pair{anchors, "anchors"}, std::pair{robots, "robots"}}) {
        if (chosen) {
            text += text.empty() ? "" : ",";
            text += name;
        }
    }
    return text;
}

StatusClass failure_class(const BrokenLink& link) noexcept
{
    if (!link.status) {
        return StatusClass::failed;
    }
    const StatusClass c = status_class(true, true, link.status);
    // A broken link can hold a status outside 4xx and 5xx, for example 301; it is classed as
    // other, so that counts_against has a switch for it.
    return c == StatusClass::s4xx || c == StatusClass::s5xx ? c : StatusClass::other;
}

bool counts_against(const BrokenLink& link, const FailOn& fail_on) noexcept
{
    switch (failure_class(link)) {
    case StatusClass::failed:
        return fail_on.failed;
    case StatusClass::s4xx:
        return fail_on.s4xx;
    case StatusClass::s5xx:
        return fail_on.s5xx;
    default:
        return fail_on.other;
    }
}

// A broken link adds at most one failure, however many pages link to it. With three links broken
// by 404, two missing anchors and both `s4xx` and `anchors` chosen, `failures` is 5.
ResultCounts result_counts(const ReportData& data)
{
    ResultCounts c;
    c.broken = data.broken.size();
    for (const BrokenLink& link : data.broken) {
        ++(link.internal ? c.broken_internal : c.broken_external);
        // Summed per link, so a page that links to two broken targets is counted twice.
        c.linking_pages += count_linking_pages(link.pages).size();
        c.failures += counts_against(link, data.fail_on) ? 1 : 0;
    }
    c.missing_anchors = data.missing_anchors.size();
    c.redirected = data.redirected.size();
    // Taken from the count of URLs by status, not from the length of the `disallowed` list.
    c.disallowed = static_cast<std::size_t>(data.counts.robots);
    c.failures += data.fail_on.anchors ? c.missing_anchors : 0;
    c.failures += data.fail_on.robots ? c.disallowed : 0;
    return c;
}

bool check_fails(const ReportData& data)
{
    return result_counts(data).failures > 0;
}

}  // namespace sitelark
