#include "catalogue/History.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"

#include "support/QueryColumn.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace sitelark {
namespace {

using test::query_column;
using test::TempDir;
using ::testing::ElementsAre;

void exec(const std::string& path, const char* sql)
{
    EXPECT_NO_THROW(test::exec_sql(path, sql)) << sql;
}

void add_link(LinkDB& db, const std::string& url, std::int64_t depth = 0)
{
    db.insert_link(url, url, "seed", "http://h/", "h", "http", "/", "", "", "anchor", true, depth);
}

// A catalogue holding a page (row 1, http://h/) and a link of it (row 2, http://h/x), with a
// crawl begun.
struct CrawlBegun {
    TempDir dir;
    const std::string path = dir.file("sitelark.db");
    LinkDB db{path};
    History history{db};
    std::int64_t crawl = 0;

    CrawlBegun()
    {
        add_link(db, "http://h/");
        add_link(db, "http://h/x");
        crawl = history.begin_crawl({"crawl", std::nullopt, "http://h/", "{}"});
    }
};

TEST(History, ACatalogueWithOnlyLinksOpensKeepsItsRowsAndGainsTheHistoryTables)
{
    TempDir dir;
    const std::string path = dir.file("old.db");
    // A catalogue as written before the history existed: the links table and its index only.
    exec(path, R"sql(
        CREATE TABLE links (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT UNIQUE,
            normalized_url TEXT UNIQUE, source_url TEXT, root_url TEXT, domain TEXT,
            scheme TEXT, path TEXT, query TEXT, fragment TEXT, link_type TEXT,
            is_internal INTEGER DEFAULT 0, was_queued INTEGER DEFAULT 0,
            was_visited INTEGER DEFAULT 0, visit_ok INTEGER DEFAULT 0, status_code INTEGER,
            content_type TEXT, error_text TEXT, depth INTEGER DEFAULT 0,
            discovered_at DATETIME DEFAULT CURRENT_TIMESTAMP, visited_at DATETIME);
        CREATE INDEX idx_links_visited ON links(was_visited, was_queued, is_internal);
        INSERT INTO links (url, normalized_url, was_queued, depth)
            VALUES ('http://h/a', 'http://h/a', 1, 3), ('http://h/b', 'http://h/b', 0, 1);
    )sql");
    const auto before =
        query_column(path, "SELECT url || was_queued || depth FROM links ORDER BY id");
    {
        LinkDB db(path);
        EXPECT_EQ(db.counts().total, 2);
        // A row left queued by that catalogue's crawl is what a resume fetches.
        const auto pending = History(db).pending_links();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].normalized_url, "http://h/a");
        EXPECT_EQ(pending[0].depth, 3);
        EXPECT_EQ(LinkGraph(db).newest_crawl(), std::nullopt);
    }
    EXPECT_EQ(query_column(path, "SELECT url || was_queued || depth FROM links ORDER BY id"),
              before);
    EXPECT_THAT(query_column(path,
                             "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> "
                             "'sqlite_sequence' ORDER BY name"),
                ElementsAre("anchors", "crawls", "link_refs", "links", "pending_refs",
                            "recheck_targets", "visits"));
}

TEST(History, ResetEmptiesTheHistoryWithTheLinks)
{
    CrawlBegun c;
    const std::string& path = c.path;
    LinkDB& db = c.db;
    History& history = c.history;
    const std::int64_t crawl = c.crawl;
    history.record_visit(crawl, "http://h/",
                         {true, 200, "text/html", "", "http://h/", 0, 200, 3, 10});
    history.record_page(crawl, "http://h/", nullptr, {{"http://h/x", "anchor", "f"}}, {"a"});
    history.record_recheck_targets(crawl, {"http://h/", "http://nowhere/"});
    history.end_crawl(crawl, "finished", "", 1, db.counts());
    // A reference waiting for a row that a crawl resumed may still make.
    history.record_page(crawl, "http://h/", nullptr, {{"http://h/later", "anchor", "", 0, true}},
                        {});
    for (const char* table :
         {"crawls", "link_refs", "visits", "anchors", "recheck_targets", "pending_refs"})
        ASSERT_THAT(query_column(path, std::string("SELECT COUNT(*) FROM ") + table),
                    ElementsAre("1"))
            << table;

    db.reset();
    for (const char* table :
         {"links", "crawls", "link_refs", "visits", "anchors", "recheck_targets", "pending_refs"})
        EXPECT_THAT(query_column(path, std::string("SELECT COUNT(*) FROM ") + table),
                    ElementsAre("0"))
            << table;
}

TEST(History, RecordsOnlyWhatHasALinksRow)
{
    CrawlBegun c;
    const std::string& path = c.path;
    LinkDB& db = c.db;
    History& history = c.history;
    const std::int64_t crawl = c.crawl;
    // A target deeper than the crawl went has no row, and neither does an unknown page.
    history.record_page(crawl, "http://h/", nullptr,
                        {{"http://h/x", "anchor", ""},
                         {"http://h/deep", "anchor", ""},
                         {"http://h/x", "image", ""},
                         {"http://h/x", "anchor", "s"}},
                        {"a", "b"});
    history.record_page(crawl, "http://h/unknown", nullptr, {{"http://h/x", "anchor", ""}}, {"z"});
    history.record_visit(crawl, "http://h/unknown", {});
    EXPECT_THAT(query_column(path,
                             "SELECT page_id || target_id || kind || fragment FROM link_refs "
                             "ORDER BY 1"),
                ElementsAre("12anchor", "12anchors", "12image"));
    EXPECT_THAT(query_column(path, "SELECT page_id || name FROM anchors ORDER BY 1"),
                ElementsAre("1a", "1b"));
    EXPECT_THAT(query_column(path, "SELECT COUNT(*) FROM visits"), ElementsAre("0"));
    // A crawl that has not ended shows no outcome and no counts.
    const auto newest = LinkGraph(db).newest_crawl();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->outcome, "");
    EXPECT_EQ(newest->counts, std::nullopt);
}

// Many references and anchors of one page, of every sort, in no order: targets known by id
// (several statements' worth, repeated ones ignored), the page itself, targets found by URL, a
// target without a row; anchors over several statements, repeated ones ignored.
TEST(History, RecordsEveryReferenceAndAnchorOfAPageWithManyOfThem)
{
    CrawlBegun c;
    const std::string& path = c.path;
    History& history = c.history;
    const std::int64_t crawl = c.crawl;
    std::vector<PageReference> references;
    std::vector<std::string> expected;
    std::vector<std::string> anchors;
    std::vector<std::string> expected_anchors;
    for (int i = 0; i < 150; ++i) {
        const std::string fragment = "f" + std::to_string((i * 37) % 150);
        references.push_back({"http://h/x", "anchor", fragment, 2});
        expected.push_back("2anchor" + fragment);
        if (i % 5 == 0) {
            references.push_back({"http://h/", "anchor", fragment});  // the page itself
            expected.push_back("1anchor" + fragment);
            references.push_back({"http://h/x", "image", fragment});  // found by its URL
            expected.push_back("2image" + fragment);
            references.push_back({"http://h/x", "anchor", fragment, 2});  // again: ignored
            references.push_back({"http://h/none", "anchor", fragment});  // no row
        }
        anchors.push_back("n" + std::to_string((i * 7) % 130));
        if (i < 130)
            expected_anchors.push_back("n" + std::to_string(i));
    }
    history.record_page(crawl, "http://h/", nullptr, references, anchors);
    std::sort(expected.begin(), expected.end());
    std::sort(expected_anchors.begin(), expected_anchors.end());
    const std::string where = " WHERE crawl_id = " + std::to_string(crawl) + " AND page_id = 1";
    EXPECT_EQ(query_column(path, "SELECT target_id || kind || fragment FROM link_refs" + where +
                                     " ORDER BY 1"),
              expected);
    EXPECT_EQ(query_column(path, "SELECT name FROM anchors" + where + " ORDER BY 1"),
              expected_anchors);
}

}  // namespace
}  // namespace sitelark
