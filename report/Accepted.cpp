/*
 * Reads a list of three-digit statuses, writes it back as text, and uses it to clear links of a
 * loaded report from being broken. The text becomes inclusive ranges, which are then tried against
 * the broken links, the checked URLs and, for a re-check, the lists of changes. The report data is
 * changed in place, so this has to run before totals or report texts are made from it.
 */
#include "report/Accepted.h"

#include <algorithm>
#include <charconv>

namespace sitelark {

namespace {

// The whole text must be one number from 100 to 999. from_chars stops at the first character it
// cannot use, so "40x" leaves `end` short of the text's end and is refused, as are "" and "99".
std::optional<std::int64_t> status_number(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 100 || value > 999)
        return std::nullopt;
    return value;
}

bool broken(const Verdict& v, const AcceptedStatuses& accepted)
{
    if (v.status_class == StatusClass::robots || v.status_class == StatusClass::not_checked)
        return false;
    return is_broken_visit(true, v.status_class != StatusClass::failed, v.status, v.error,
                           accepted);
}

/// Sorts a re-check's changes again by the verdicts with `accepted` applied.
void sort_changes(RecheckChanges& changes, const AcceptedStatuses& accepted)
{
    // A change may belong to another list under the new verdicts, so the three lists are emptied
    // into one first. A newly broken change from 200 to 403 goes to `changed` once neither side
    // counts as broken; a change that fits no list is dropped.
    std::vector<Change> all;
    for (auto* list : {&changes.fixed, &changes.newly_broken, &changes.changed}) {
        std::move(list->begin(), list->end(), std::back_inserter(all));
        list->clear();
    }
    for (Change& c : all) {
        const bool before = broken(c.before, accepted);
        const bool after = broken(c.after, accepted);
        if (before && !after)
            changes.fixed.push_back(std::move(c));
        else if (!before && after)
            changes.newly_broken.push_back(std::move(c));
        else if (c.before.status_class != StatusClass::not_checked && c.before != c.after)
            changes.changed.push_back(std::move(c));
    }
    for (auto* list : {&changes.fixed, &changes.newly_broken, &changes.changed}) {
        std::stable_sort(list->begin(), list->end(), [](const Change& a, const Change& b) {
            return a.internal != b.internal ? a.internal : a.url < b.url;
        });
    }
}

}  // namespace

std::optional<AcceptedStatuses> parse_accepted_statuses(std::string_view text)
{
    AcceptedStatuses accepted;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (comma != std::string_view::npos && text.empty())
            return std::nullopt;  // a trailing comma
        const std::size_t dash = item.find('-');
        const auto low = status_number(item.substr(0, dash));
        // A single status is a range of its own: "403" gives 403 to 403, while "500-503" is cut at
        // its first dash.
        const auto high =
            dash == std::string_view::npos ? low : status_number(item.substr(dash + 1));
        if (!low || !high || *high < *low)
            return std::nullopt;
        accepted.ranges.emplace_back(*low, *high);
    }
    if (accepted.empty())
        return std::nullopt;
    return accepted;
}

std::string to_string(const AcceptedStatuses& accepted)
{
    std::string text;
    for (const auto& [low, high] : accepted.ranges) {
        text += text.empty() ? "" : ",";
        text += std::to_string(low);
        if (high != low)
            text += "-" + std::to_string(high);
    }
    return text;
}

void apply_accepted(ReportData& data, const AcceptedStatuses& accepted)
{
    if (accepted.empty())
        return;
    std::erase_if(data.broken,
                  [&](const BrokenLink& link) { return accepted.accepts(link.status); });
    for (CheckedUrl& u : data.checked) {
        if (u.broken && u.status_class != StatusClass::failed && accepted.accepts(u.status))
            u.broken = false;
    }
    if (data.changes)
        sort_changes(*data.changes, accepted);
    // Each call with a non-empty list adds a setting, so call this once per report.
    data.crawl.settings.emplace_back("accept", to_string(accepted));
}

}  // namespace sitelark
