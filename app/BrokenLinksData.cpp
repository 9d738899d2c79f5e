/*
 * Turns what the catalogue holds about broken links into rows of text, each with a key by which a
 * table finds it again. There are two ways in: a quick one that reads the broken targets alone,
 * and a full one that loads the report, groups missing anchors, adds redirects and changes, and
 * keeps the report beside the rows. Cells are placed by position, so their order must follow the
 * headings given here. Linking pages from the report and from the crawl history end in one
 * routine, so both are counted alike.
 */
#include "app/BrokenLinksData.h"

#include "catalogue/LinkingPages.h"
#include "report/Load.h"
#include "urls/UserInfo.h"

#include <map>
#include <set>
#include <string>
#include <tuple>

namespace sitelark {
namespace {

QString text(std::string_view s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// An absent status becomes an empty cell, so it cannot be taken for a status of 0.
QString status_text(const std::optional<std::int64_t>& status)
{
    return status ? QString::number(*status) : QString();
}

// Puts the separator in front of a part once there is text before it: "a" and "b" with ", " give
// "a, b", and an empty first part leaves no leading separator.
QString joined(const std::vector<std::string>& parts, const char* separator)
{
    QString all;
    for (const std::string& part : parts) {
        if (!all.isEmpty())
            all += QString::fromUtf8(separator);
        all += text(part);
    }
    return all;
}

}  // namespace

// The order of the headings is that of the cells pushed in read_broken_links; moving a column
// means changing both, and the column numbers the window keeps for sorting.
QStringList group_headings(BrokenGroup group)
{
    switch (group) {
    case BrokenGroup::broken:
        return {QStringLiteral("Target"), QStringLiteral("Status"), QStringLiteral("Where"),
                QStringLiteral("Linking pages")};
    case BrokenGroup::anchors:
        return {QStringLiteral("Page"), QStringLiteral("Missing anchor"),
                QStringLiteral("Linking pages")};
    case BrokenGroup::redirects:
        return {QStringLiteral("URL"), QStringLiteral("First status"), QStringLiteral("Ended at"),
                QStringLiteral("Final status")};
    case BrokenGroup::changes:
        return {QStringLiteral("URL"), QStringLiteral("Change"), QStringLiteral("Before"),
                QStringLiteral("After")};
    }
    // Reached only by a value outside the enum, since each named group returns above.
    return {};
}

QStringList linking_headings()
{
    return {QStringLiteral("Linking page"), QStringLiteral("Kind"), QStringLiteral("Fragment"),
            QStringLiteral("Links")};
}

// The page's URL is both the first cell and the key, which is what opening, copying and
// reselecting a linking page work with.
std::vector<TextTableModel::Row> linking_rows(const std::vector<LinkingPage>& pages)
{
    std::vector<TextTableModel::Row> rows;
    for (const LinkingPageCount& page : count_linking_pages(pages)) {
        const QString url = text(page.url);
        rows.push_back({{url, joined(page.kinds, ", "), joined(page.fragments, " "),
                         QString::number(page.links)},
                        url,
                        {}});
    }
    return rows;
}

// Copies the three fields the other overload needs and hands over to it, so that the merging of
// links into pages exists once.
std::vector<TextTableModel::Row> linking_rows(const std::vector<Referrer>& pages)
{
    std::vector<LinkingPage> as_linking;
    as_linking.reserve(pages.size());
    for (const Referrer& r : pages)
        as_linking.push_back({r.page_url, r.kind, r.fragment});
    return linking_rows(as_linking);
}

std::vector<TextTableModel::Row> read_broken_targets(const LinkDB& db)
{
    std::vector<TextTableModel::Row> rows;
    for (const BrokenRow& r : broken_rows(db)) {
        // As the report shows it: passwords masked, the status or the failure's text.
        BrokenLink b;
        b.url = mask_passwords_in_text(r.url);
        // A failed visit drops any stored status and carries the error text; a visit that worked
        // carries the status and no reason. describe_failure then gets one of the two, never both.
        b.status = r.visit_ok ? r.status : std::nullopt;
        b.reason = r.visit_ok ? std::string() : mask_passwords_in_text(r.error);
        const QString url = text(b.url);
        // The ellipsis stands in the linking pages column until the full read replaces these rows
        // with counted ones.
        rows.push_back({{url, text(describe_failure(b)),
                         r.internal ? QStringLiteral("internal") : QStringLiteral("external"),
                         QStringLiteral("\u2026")},
                        url,
                        {}});
    }
    return rows;
}

BrokenLinksData read_broken_links(const LinkDB& db)
{
    // As `sitelark-check --report-only` reads it: anchors and every linking page.
    auto report = std::make_shared<ReportData>(load_report(db, {std::nullopt, 0, true, true}));
    const std::vector<Redirect> redirects = redirected_urls(db);

    BrokenLinksData data;
    auto& broken = data.groups[static_cast<int>(BrokenGroup::broken)];
    broken.reserve(report->broken.size());
    for (std::size_t i = 0; i < report->broken.size(); ++i) {
        const BrokenLink& b = report->broken[i];
        // A set, so a page with three links to the target counts as one page. The views point into
        // the report, which outlives this loop.
        std::set<std::string_view> pages;
        for (const LinkingPage& p : b.pages)
            pages.insert(p.url);
        const QString url = text(b.url);
        broken.push_back({{url, text(describe_failure(b)),
                           b.internal ? QStringLiteral("internal") : QStringLiteral("external"),
                           QString::number(pages.size())},
                          url,
                          {}});
        // The key is the same text as the row's key, so a selected row leads straight to its entry
        // in the report. For a URL met twice, emplace keeps the first index.
        data.broken_index.emplace(url, i);
    }

    // A missing anchor once, with the pages that link to it.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> anchors;
    // Two links from page A and one from page B to the same target and fragment give one row with
    // the count 2. The map also orders the rows by target, then fragment.
    for (const MissingAnchor& m : report->missing_anchors)
        anchors[{m.target, m.fragment}].insert(m.page);
    auto& anchor_rows = data.groups[static_cast<int>(BrokenGroup::anchors)];
    for (const auto& [key, pages] : anchors) {
        const QString target = text(key.first);
        const QString fragment = text(key.second);
        // The target alone is the key; the fragment travels beside it, so that the linking pages
        // can be asked for that anchor.
        anchor_rows.push_back(
            {{target, fragment, QString::number(pages.size())}, target, fragment});
    }

    auto& redirect_rows = data.groups[static_cast<int>(BrokenGroup::redirects)];
    for (const Redirect& r : redirects) {
        const QString url = text(r.url);
        // With a first status of 301 and an end at 200 the cells read 301 and 200. Without a first
        // status the visit's own one fills that column, and with no redirects counted the final
        // status stays blank.
        redirect_rows.push_back(
            {{url, status_text(r.first_status ? r.first_status : r.status), text(r.final_url),
              r.redirects > 0 ? status_text(r.status) : QString()},
             url,
             {}});
    }

    // Without changes in the report, recheck stays false and the group stays empty, by which the
    // window hides its tab.
    if (report->changes) {
        data.recheck = true;
        auto& change_rows = data.groups[static_cast<int>(BrokenGroup::changes)];
        for (const auto& [title, changes] : report->changes->titled()) {
            for (const Change& c : *changes) {
                const QString url = text(c.url);
                change_rows.push_back(
                    {{url, QString::fromUtf8(title), text(describe_verdict(c.before)),
                      text(describe_verdict(c.after))},
                     url,
                     {}});
            }
        }
    }
    // Moved only now, because the loops above read through the pointer.
    data.report = std::move(report);
    return data;
}

}  // namespace sitelark
