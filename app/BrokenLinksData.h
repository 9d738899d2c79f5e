#pragma once

#include "app/TextTableModel.h"
#include "catalogue/LinkingPages.h"
#include "report/ReportData.h"

#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace sitelark {

class LinkDB;

/// The Broken Links window's groups, in the order of its tabs.
enum class BrokenGroup : int { broken, anchors, redirects, changes };
inline constexpr int BROKEN_GROUP_COUNT = 4;

/// What the Broken Links window shows of the catalogue, read and turned into rows beside the GUI
/// thread: the checker's report of the newest crawl (the one result model every report is made
/// from) and the redirects. Plain data once made: any thread.
struct BrokenLinksData {
    /// The report the rows were made from; the broken targets' linking pages are read from it.
    std::shared_ptr<const ReportData> report;
    /// The rows of each group.
    std::vector<TextTableModel::Row> groups[BROKEN_GROUP_COUNT];
    /// Whether the newest crawl is a re-check (the changes group then has its rows).
    bool recheck = false;
    /// Index in `report->broken` of each broken target's URL.
    std::unordered_map<QString, std::size_t> broken_index;
};

/// The headings of each group's columns.
QStringList group_headings(BrokenGroup group);
/// The headings of the linking pages' columns.
QStringList linking_headings();

/// Reads the report and the redirects through the calling thread's reading connection and makes
/// the rows. Throws DatabaseError. Any thread (the window's reader thread).
BrokenLinksData read_broken_links(const LinkDB& db);

/// The broken targets' rows from the catalogue's `links` alone, their linking pages not counted
/// yet: the window's first screen while the report is read. Throws DatabaseError. Any thread.
std::vector<TextTableModel::Row> read_broken_targets(const LinkDB& db);

/// The rows of the pages linking to a target: a page once, with the kinds of its links to the
/// target, their fragments and how many there are. Any thread.
std::vector<TextTableModel::Row> linking_rows(const std::vector<LinkingPage>& pages);
/// The same for pages read from the crawl history.
std::vector<TextTableModel::Row> linking_rows(const std::vector<Referrer>& pages);

}  // namespace sitelark
