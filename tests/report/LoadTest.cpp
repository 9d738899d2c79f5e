#include "report/Load.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"
#include "report/ReportFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sitelark {
namespace {

using test::TempDir;

constexpr const char* SITE = "http://127.0.0.1:8";

std::string url_of(const std::string& path)
{
    return SITE + path;
}

/// A catalogue of six links as a crawl leaves them in `links`:
///   1 /            200, the seed
///   2 /a.html      200, found on /
///   3 /missing     404, found on /, linked from /a.html too
///   4 /b.html      never visited
///   5 ext/old      410 after redirects, external, found on /a.html
///   6 /down        failed, found on /a.html
class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto add = [&](int id, const std::string& path, const std::string& source, bool internal,
                       std::string_view type = "anchor") {
            const std::string url = (internal ? std::string(SITE) : "http://127.0.0.2:8") + path;
            EXPECT_TRUE(db.insert_link(url, url, source, SITE, "127.0.0.1:8", "http", path, "", "",
                                       type, internal, id == 1 ? 0 : 1));
        };
        add(1, "/", "seed", true, "seed");
        add(2, "/a.html", url("/"), true);
        add(3, "/missing", url("/"), true);
        add(4, "/b.html", url("/a.html"), true);
        add(5, "/old", url("/a.html"), false);
        add(6, "/down", url("/a.html"), true);
        db.update_visit(url("/"), true, 200, "text/html");
        db.update_visit(url("/a.html"), true, 200, "text/html");
        db.update_visit(url("/missing"), true, 404, "text/html");
        db.update_visit("http://127.0.0.2:8/old", true, 410, "text/html");
        db.update_visit(url("/down"), false, std::nullopt, "", "Couldn't connect to server");
    }

    static std::string url(const std::string& path) { return SITE + path; }

    /// Adds the link-graph tables with two crawls: 1 stopped, 2 resuming it; and 3, an older
    /// unrelated crawl that must not show.
    void add_graph()
    {
        Connection c(dir.file("s.db"));
        c.exec(R"sql(
INSERT INTO crawls (id, kind, continues, seed, settings, started_at, ended_at, outcome,
                    pages_fetched)
VALUES (1, 'crawl', NULL, 'http://127.0.0.1:8/', '{"workers": 4, "robots": "obey"}',
        '2026-03-01 10:00:00', '2026-03-01 10:00:30', 'stopped', 3),
       (2, 'resume', 1, 'http://127.0.0.1:8/', '{"workers": 4, "robots": "obey"}',
        '2026-03-01 11:00:00', '2026-03-01 11:00:10', 'finished', 2),
       (0, 'crawl', NULL, 'http://other/', '{}', '2025-01-01 00:00:00', NULL, NULL, 99);
INSERT INTO visits (crawl_id, link_id, visited_at, ok, status_code, error_text, final_url,
                    redirects, first_status, response_ms, parsed)
VALUES (1, 1, 't', 1, 200, NULL, NULL, 0, NULL, 120, 1),
       (1, 2, 't', 1, 200, NULL, NULL, 0, NULL, 900, 1),
       (1, 3, 't', 1, 404, NULL, NULL, 0, NULL, 15, 1),
       (2, 5, 't', 1, 410, NULL, 'http://127.0.0.2:8/newer', 2, 301, 40, 0),
       (2, 6, 't', 0, NULL, 'Couldn''t connect to server', NULL, 0, NULL, NULL, 0),
       (0, 4, 't', 1, 500, NULL, NULL, 0, NULL, 99999, 0);
INSERT INTO link_refs (crawl_id, page_id, target_id, kind, fragment)
VALUES (1, 1, 3, 'anchor', ''), (2, 2, 3, 'image', ''), (1, 1, 2, 'anchor', 'intro'),
       (1, 1, 2, 'anchor', 'nowhere'), (2, 2, 5, 'anchor', ''), (2, 2, 6, 'anchor', ''),
       (2, 2, 3, 'anchor', 'x'), (0, 4, 3, 'anchor', '');
INSERT INTO anchors (crawl_id, page_id, name) VALUES (1, 2, 'intro'), (1, 1, 'top');
)sql");
    }

    TempDir dir;
    LinkDB db{dir.file("s.db")};
};

TEST_F(LoadTest, WithOnlyTheLinksTableEachBrokenLinkHasItsFirstPage)
{
    const ReportData r = load_report(db);
    EXPECT_EQ(r.crawl.seed, url("/"));
    EXPECT_EQ(r.crawl.total, 6);
    EXPECT_EQ(r.crawl.pages_fetched, 5);
    EXPECT_EQ(r.counts.s2xx, 2);
    EXPECT_EQ(r.counts.s4xx, 2);
    EXPECT_EQ(r.counts.failed, 1);
    EXPECT_EQ(r.counts.not_checked, 1);
    ASSERT_EQ(r.broken.size(), 3u);
    // Internal first, then by URL.
    EXPECT_EQ(r.broken[0].url, url("/down"));
    EXPECT_FALSE(r.broken[0].status);
    EXPECT_EQ(r.broken[0].reason, "Couldn't connect to server");
    EXPECT_EQ(r.broken[1].url, url("/missing"));
    ASSERT_EQ(r.broken[1].pages.size(), 1u);
    EXPECT_EQ(r.broken[1].pages[0].url, url("/"));
    EXPECT_EQ(r.broken[1].pages[0].kind, "anchor");
    EXPECT_FALSE(r.broken[2].internal);
    EXPECT_EQ(r.checked.size(), 5u);
    EXPECT_TRUE(r.missing_anchors.empty());
    EXPECT_TRUE(r.slowest.empty());
}

TEST_F(LoadTest, UrlsThatRobotsTxtKeptTheCrawlFromAreNeitherCheckedNorBroken)
{
    // The catalogue keeps the engine's text for them, a failed visit; with and without the
    // crawl history, the report counts and lists them apart.
    for (const bool graph : {false, true}) {
        SCOPED_TRACE(graph ? "with the history" : "links table only");
        db.update_visit(url("/down"), false, std::nullopt, "", "Disallowed by robots.txt");
        if (graph) {
            add_graph();
            Connection c(dir.file("s.db"));
            c.exec("UPDATE visits SET error_text = 'Disallowed by robots.txt' WHERE link_id = 6");
        }
        const ReportData r = load_report(db);
        EXPECT_EQ(r.counts.failed, 0);
        EXPECT_EQ(r.counts.robots, 1);
        EXPECT_EQ(r.disallowed, std::vector<std::string>{url("/down")});
        for (const BrokenLink& b : r.broken) {
            EXPECT_NE(b.url, url("/down"));
        }
        const auto checked =
            std::find_if(r.checked.begin(), r.checked.end(),
                         [](const CheckedUrl& u) { return u.url == url("/down"); });
        ASSERT_NE(checked, r.checked.end());
        EXPECT_EQ(checked->status_class, StatusClass::robots);
        EXPECT_FALSE(checked->broken);
    }
}

TEST_F(LoadTest, AResumedCrawlReportsItsWholeChainWithReferencesAndAnchors)
{
    add_graph();
    const ReportData r = load_report(db, {std::nullopt, 2, true});
    EXPECT_EQ(r.crawl.kind, "resume");
    EXPECT_EQ(r.crawl.started, "2026-03-01 10:00:00");
    EXPECT_EQ(r.crawl.ended, "2026-03-01 11:00:10");
    EXPECT_EQ(r.crawl.duration_s, 40);
    EXPECT_EQ(r.crawl.outcome, "finished");
    EXPECT_EQ(r.crawl.pages_fetched, 5);
    const std::vector<std::pair<std::string, std::string>> settings{{"robots", "obey"},
                                                                    {"workers", "4"}};
    EXPECT_EQ(r.crawl.settings, settings);

    ASSERT_EQ(r.broken.size(), 3u);
    const BrokenLink& missing = r.broken[1];
    ASSERT_EQ(missing.url, url("/missing"));
    // Both crawls' references; the unrelated crawl 0's is not among them.
    ASSERT_EQ(missing.pages.size(), 3u);
    EXPECT_EQ(missing.pages[0].url, url("/"));
    EXPECT_EQ(missing.pages[1].url, url("/a.html"));
    EXPECT_EQ(missing.pages[1].kind, "anchor");
    EXPECT_EQ(missing.pages[1].fragment, "x");
    EXPECT_EQ(missing.pages[2].kind, "image");

    const BrokenLink& old = r.broken[2];
    EXPECT_FALSE(old.internal);
    EXPECT_EQ(old.status, 410);
    EXPECT_EQ(old.redirects, 2);
    EXPECT_EQ(old.first_status, 301);
    EXPECT_EQ(old.final_url, "http://127.0.0.2:8/newer");
    ASSERT_EQ(r.redirected.size(), 1u);

    // #intro exists on /a.html, #nowhere does not; /missing's #x is not judged: it was
    // answered 404.
    ASSERT_EQ(r.missing_anchors.size(), 1u);
    EXPECT_EQ(r.missing_anchors[0].page, url("/"));
    EXPECT_EQ(r.missing_anchors[0].target, url("/a.html"));
    EXPECT_EQ(r.missing_anchors[0].fragment, "nowhere");

    ASSERT_EQ(r.slowest.size(), 2u);
    EXPECT_EQ(r.slowest[0].url, url("/a.html"));
    EXPECT_EQ(r.slowest[0].ms, 900);
    EXPECT_EQ(r.slowest[1].ms, 120);

    EXPECT_TRUE(load_report(db, {std::nullopt, 2, false}).missing_anchors.empty());
}

TEST_F(LoadTest, FragmentsAreJudgedOnEveryPageReadAsHtmlEvenOneThatDeclaresNoTarget)
{
    add_graph();
    // "/" was read as HTML and declares nothing now; "/old" (410) and "/down" (failed) were
    // not read, and "/b.html" was never visited: nothing is said of those.
    Connection c(dir.file("s.db"));
    c.exec(R"sql(
DELETE FROM anchors WHERE page_id = 1;
INSERT INTO link_refs (crawl_id, page_id, target_id, kind, fragment)
VALUES (1, 2, 1, 'anchor', 'gone'), (1, 2, 1, 'anchor', 'Top'), (2, 2, 5, 'anchor', 'f'),
       (2, 2, 6, 'anchor', 'f'), (2, 2, 4, 'anchor', 'f');
)sql");
    const ReportData r = load_report(db);
    std::vector<std::string> missing;
    for (const MissingAnchor& a : r.missing_anchors) {
        missing.push_back(a.page + " -> " + a.target + "#" + a.fragment);
    }
    EXPECT_EQ(missing, (std::vector<std::string>{url("/") + " -> " + url("/a.html") + "#nowhere",
                                                 url("/a.html") + " -> " + url("/") + "#gone"}));
}

TEST_F(LoadTest, AReCheckReportsTheWholeSiteAndWhatItChanged)
{
    add_graph();
    // Crawl 4 re-checks the broken links of crawls 1 and 2: /missing is back (HTML, with no
    // targets, and a new link to /new, which is 404), /down still fails, /old was not
    // fetched again.
    EXPECT_TRUE(db.insert_link(url("/new"), url("/new"), url("/missing"), SITE, "127.0.0.1:8",
                               "http", "/new", "", "", "anchor", true, 2));
    db.update_visit(url("/missing"), true, 200, "text/html");
    db.update_visit(url("/new"), true, 404, "text/html");
    Connection c(dir.file("s.db"));
    c.exec(R"sql(
INSERT INTO crawls (id, kind, continues, seed, settings, started_at, ended_at, outcome,
                    pages_fetched)
VALUES (4, 'recheck', 2, 'http://127.0.0.1:8/', '{"workers": 2}', '2026-03-02 10:00:00',
        '2026-03-02 10:00:05', 'finished', 3);
INSERT INTO visits (crawl_id, link_id, visited_at, ok, status_code, error_text, response_ms,
                    parsed)
VALUES (4, 3, 't', 1, 200, NULL, 5, 1), (4, 7, 't', 1, 404, NULL, 5, 1),
       (4, 6, 't', 0, NULL, 'Couldn''t connect to server', NULL, 0);
INSERT INTO link_refs (crawl_id, page_id, target_id, kind, fragment)
VALUES (4, 3, 7, 'anchor', '');
)sql");
    const ReportData r = load_report(db);
    EXPECT_EQ(r.crawl.kind, "recheck");
    EXPECT_EQ(r.crawl.pages_fetched, 3);  // the re-check's own
    EXPECT_EQ(r.crawl.duration_s, 5);
    EXPECT_EQ(r.counts.s2xx, 3);
    EXPECT_EQ(r.counts.s4xx, 2);  // /new and the external /old, still as crawl 2 found it
    EXPECT_EQ(r.counts.failed, 1);

    // Every broken link with every page linking to it, whichever crawl found the link.
    std::vector<std::string> broken;
    for (const BrokenLink& b : r.broken) {
        broken.push_back(b.url + " " + std::to_string(b.pages.size()));
    }
    EXPECT_EQ(broken, (std::vector<std::string>{url("/down") + " 1", url("/new") + " 1",
                                                "http://127.0.0.2:8/old 1"}));
    // Anchors of every crawl: /a.html's #nowhere still, and /missing, now a page that declares
    // no target, lacks #x.
    ASSERT_EQ(r.missing_anchors.size(), 2u);
    EXPECT_EQ(r.missing_anchors[0].fragment, "nowhere");
    EXPECT_EQ(r.missing_anchors[1].target, url("/missing"));
    EXPECT_EQ(r.missing_anchors[1].fragment, "x");

    ASSERT_TRUE(r.changes);
    const RecheckChanges& changes = *r.changes;
    EXPECT_EQ(changes.fetched_again, 2);
    ASSERT_EQ(changes.fixed.size(), 1u);
    EXPECT_EQ(changes.fixed[0].url, url("/missing"));
    EXPECT_EQ(describe_verdict(changes.fixed[0].before), "404 Not Found");
    EXPECT_EQ(describe_verdict(changes.fixed[0].after), "200");
    ASSERT_EQ(changes.newly_broken.size(), 1u);
    EXPECT_EQ(changes.newly_broken[0].url, url("/new"));
    EXPECT_EQ(changes.newly_broken[0].before.status_class, StatusClass::not_checked);
    ASSERT_EQ(changes.new_links.size(), 1u);
    EXPECT_EQ(changes.new_links[0].found_on, url("/missing"));
    EXPECT_TRUE(changes.changed.empty());  // /down failed as before

    // A report of crawl 2 knows nothing of the re-check's changes.
    EXPECT_FALSE(load_report(db, {2, 10, true}).changes);
}

TEST_F(LoadTest, AChosenCrawlStandsAloneAndAnUnknownOneIsRefused)
{
    add_graph();
    const ReportData first = load_report(db, {1, 10, true});
    EXPECT_EQ(first.crawl.kind, "crawl");
    EXPECT_EQ(first.crawl.outcome, "stopped");
    EXPECT_EQ(first.crawl.pages_fetched, 3);
    ASSERT_EQ(first.broken.size(), 3u);
    EXPECT_EQ(first.broken[1].pages.size(), 1u);  // only crawl 1's reference
    EXPECT_THROW(load_report(db, {7, 10, true}), ReportError);
}

TEST_F(LoadTest, PasswordsThatACatalogueHoldsAreMaskedInTheReport)
{
    // Written before the crawl masked every address, or by another program.
    add_graph();
    Connection c(dir.file("s.db"));
    c.exec(R"sql(
UPDATE crawls SET seed = 'http://alice:S3cret@127.0.0.1:8/',
                  settings = '{"exclude": ["https?://carol:Xyzzy1@127.0.0.3"]}' WHERE id = 2;
UPDATE visits SET final_url = 'http://bob:Pw0ned@127.0.0.2:8/newer' WHERE link_id = 5;
UPDATE visits SET error_text = 'No answer from http://dave:Qwerty@127.0.0.1:8/down'
    WHERE link_id = 6;
)sql");
    const ReportData r = load_report(db);
    EXPECT_EQ(r.crawl.seed, "http://alice:****@127.0.0.1:8/");
    ASSERT_EQ(r.crawl.settings.size(), 1u);
    EXPECT_EQ(r.crawl.settings[0].second, "[\"https?://carol:****@127.0.0.3\"]");
    ASSERT_EQ(r.broken.size(), 3u);
    EXPECT_EQ(r.broken[0].reason, "No answer from http://dave:****@127.0.0.1:8/down");
    EXPECT_EQ(r.broken[2].final_url, "http://bob:****@127.0.0.2:8/newer");
    ASSERT_EQ(r.redirected.size(), 1u);
    EXPECT_EQ(r.redirected[0].final_url, "http://bob:****@127.0.0.2:8/newer");
}

TEST(BrokenDefinition, EveryQueryReportAndVerdictAgreesOnEachRow)
{
    // One row of each kind a catalogue holds; each found on the seed in crawl 1.
    struct Row {
        std::string path;
        bool visited;
        bool ok;
        std::optional<std::int64_t> status;
        std::string error;
        bool broken;
        StatusClass c;
    };
    const std::vector<Row> rows{
        {"/", true, true, 200, "", false, StatusClass::s2xx},
        {"/404", true, true, 404, "", true, StatusClass::s4xx},
        {"/500", true, true, 500, "", true, StatusClass::s5xx},
        {"/999", true, true, 999, "", true, StatusClass::other},
        {"/zero", true, true, 0, "", true, StatusClass::other},
        {"/no-status", true, true, std::nullopt, "", true, StatusClass::failed},
        {"/refused", true, false, std::nullopt, "Couldn't connect to server", true,
         StatusClass::failed},
        {"/failed-0", true, false, 0, "Timeout was reached", true, StatusClass::failed},
        {"/robots", true, false, std::nullopt, std::string(ROBOTS_REFUSAL), false,
         StatusClass::robots},
        {"/moved", true, true, 301, "", false, StatusClass::s3xx},
        {"/continue", true, true, 100, "", false, StatusClass::other},
        {"/unvisited", false, false, std::nullopt, "", false, StatusClass::not_checked},
    };
    TempDir dir;
    LinkDB db(dir.file("s.db"));
    std::vector<std::string> broken;
    for (const Row& row : rows) {
        const std::string u = SITE + row.path;
        ASSERT_TRUE(db.insert_link(u, u, row.path == "/" ? "seed" : std::string(SITE) + "/", SITE,
                                   "127.0.0.1:8", "http", row.path, "", "",
                                   row.path == "/" ? "seed" : "anchor", true, 1));
        if (row.visited) {
            db.update_visit(u, row.ok, row.status, "text/html", row.error);
        }
        EXPECT_EQ(is_broken_visit(row.visited, row.ok, row.status, row.error), row.broken)
            << row.path;
        if (row.broken) {
            broken.push_back(u);
        }
    }
    {
        Connection c(dir.file("s.db"));
        c.exec(
            "INSERT INTO crawls (id, kind, seed, settings, started_at) VALUES (1, 'crawl', "
            "'http://127.0.0.1:8/', '{}', '2026-03-01 10:00:00');"
            "INSERT INTO link_refs (crawl_id, page_id, target_id, kind) "
            "SELECT 1, 1, id, 'anchor' FROM links WHERE id > 1");
    }

    // The catalogue's queries: what --recheck broken fetches, the window's count.
    const LinkGraph graph(db);
    EXPECT_EQ(graph.broken_urls(), broken);
    EXPECT_EQ(db.broken_count(), static_cast<std::int64_t>(broken.size()));

    // The report: its broken list (by URL), each checked URL, its counts.
    const ReportData r = load_report(db);
    std::vector<std::string> listed;
    for (const BrokenLink& b : r.broken) {
        listed.push_back(b.url);
        ASSERT_EQ(b.pages.size(), 1u) << b.url;
        EXPECT_EQ(b.pages[0].url, url_of("/"));
    }
    std::vector<std::string> sorted = broken;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
    StatusCounts expected;
    for (const Row& row : rows) {
        ++expected.of(row.c);
        const auto checked = std::find_if(r.checked.begin(), r.checked.end(),
                                          [&](const auto& u) { return u.url == SITE + row.path; });
        ASSERT_EQ(checked != r.checked.end(), row.visited) << row.path;
        if (row.visited) {
            EXPECT_EQ(checked->broken, row.broken) << row.path;
            EXPECT_EQ(checked->status_class, row.c) << row.path;
        }
    }
    EXPECT_EQ(r.counts.s4xx, expected.s4xx);
    EXPECT_EQ(r.counts.failed, expected.failed);
    EXPECT_EQ(r.counts.robots, expected.robots);
    EXPECT_EQ(r.counts.other, expected.other);
    EXPECT_EQ(r.counts.not_checked, expected.not_checked);
    const auto nine = std::find_if(r.broken.begin(), r.broken.end(),
                                   [](const BrokenLink& b) { return b.url == url_of("/999"); });
    ASSERT_NE(nine, r.broken.end());
    EXPECT_EQ(describe_failure(*nine), "999");
    EXPECT_EQ(failure_class(*nine), StatusClass::other);

    // The verdict of the exit status: every broken link counts by default, each by its class.
    ReportData judged = r;
    EXPECT_EQ(result_counts(judged).failures, broken.size());
    EXPECT_TRUE(check_fails(judged));
    judged.fail_on = FailOn{false, false, false, false, false, false};
    EXPECT_FALSE(check_fails(judged));
    judged.fail_on.other = true;  // 999 and 0
    EXPECT_EQ(result_counts(judged).failures, 2u);
    judged.fail_on = FailOn{false, false, false, false, false, true};
    EXPECT_EQ(result_counts(judged).failures, 1u);  // the URL robots.txt disallowed, asked for
}

}  // namespace
}  // namespace sitelark
