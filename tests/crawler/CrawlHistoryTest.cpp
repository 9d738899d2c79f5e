#include "CrawlFixture.h"
#include "catalogue/History.h"
#include "catalogue/LinkGraph.h"
#include "report/Load.h"
#include "support/Eventually.h"
#include "support/QueryColumn.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <thread>

namespace sitelark {
namespace {

using namespace std::chrono_literals;
using test::CrawlTest;
using test::eventually;
using test::page_with_links;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

class CrawlHistoryTest : public CrawlTest {
protected:
    std::string path() const { return dir.file("sitelark.db"); }
    /// The site's URL of `p` with the port replaced by "S", so that expectations read plainly.
    std::string local(std::string text) const
    {
        for (std::size_t at; (at = text.find(site.url(""))) != std::string::npos;)
            text.replace(at, site.url("").size(), "S");
        return text;
    }
    std::vector<std::string> rows_of(const std::string& sql) const
    {
        std::vector<std::string> out;
        for (const std::string& row : test::query_rows(path(), sql, "-"))
            out.push_back(local(row));
        return out;
    }
};

// A broken page linked from several pages and by two kinds of element, a redirect,
// fragments that the target declares (by id and by name) and ones it does not, and an external
// link, which the crawl ignores and so has no row to refer to.
TEST_F(CrawlHistoryTest, ReferencesVisitsAndAnchorsHoldExactlyWhatTheSiteHas)
{
    site.page("/",
              "<html><body><h1 id=\"top-title\">t</h1>"
              "<a href=\"a.html\">a</a><a href=\"b.html#intro\">b</a>"
              "<a href=\"b.html#nosuch\">b</a><a href=\"gone.html\">g</a>"
              "<a href=\"moved\">m</a><a href=\"#local\">l</a><a href=\"a.html\">again</a>"
              "<a href=\"#top\">up</a><img src=\"gone.html\">"
              "<a href=\"http://127.0.0.2:9/elsewhere\">x</a></body></html>");
    site.page("/a.html", "<a name=\"a-name\"></a>" + page_with_links({"gone.html", "b.html"}));
    site.page("/b.html", "<h2 id=\"intro\">i</h2><a href=\"a.html#a-name\">a</a>" +
                             page_with_links({"gone.html#x"}));
    site.page("/gone.html", "nope", "text/html", 404);
    site.redirect("/moved", "/c.html");
    site.page("/c.html", "<p id=\"c\">c</p><a href=\"/\">home</a>");
    site.start();
    crawl(site.url("/"));

    const std::string refs =
        "SELECT p.url, t.url, r.kind, r.fragment FROM link_refs r JOIN links p ON p.id = "
        "r.page_id JOIN links t ON t.id = r.target_id";
    EXPECT_THAT(rows_of(refs), UnorderedElementsAreArray<std::string>({
                                   "S/|S/a.html|anchor|",
                                   "S/|S/b.html|anchor|intro",
                                   "S/|S/b.html|anchor|nosuch",
                                   "S/|S/gone.html|anchor|",
                                   "S/|S/moved|anchor|",
                                   "S/|S/|anchor|local",
                                   "S/|S/|anchor|top",
                                   "S/|S/gone.html|image|",
                                   "S/a.html|S/gone.html|anchor|",
                                   "S/a.html|S/b.html|anchor|",
                                   "S/b.html|S/a.html|anchor|a-name",
                                   "S/b.html|S/gone.html|anchor|x",
                                   "S/moved|S/|anchor|",
                               }));
    EXPECT_THAT(
        rows_of("SELECT l.url, v.ok, v.status_code, v.content_type, v.final_url, "
                "v.redirects, v.first_status, v.parsed, v.error_text FROM visits v "
                "JOIN links l ON l.id = v.link_id ORDER BY l.url"),
        ElementsAre("S/|1|200|text/html|S/|0|200|1|", "S/a.html|1|200|text/html|S/a.html|0|200|1|",
                    "S/b.html|1|200|text/html|S/b.html|0|200|1|",
                    "S/gone.html|1|404|text/html|S/gone.html|0|404|1|",
                    "S/moved|1|200|text/html|S/c.html|1|302|1|"));
    // Sizes and times are libcurl's: the body as it came (the server may compress it), and a
    // time that was measured.
    EXPECT_THAT(rows_of("SELECT l.url, v.body_bytes > 0, v.response_ms >= 0, v.visited_at IS NOT "
                        "NULL FROM visits v JOIN links l ON l.id = v.link_id WHERE l.url LIKE "
                        "'%gone.html'"),
                ElementsAre("S/gone.html|1|1|1"));
    EXPECT_THAT(rows_of("SELECT l.url, a.name FROM anchors a JOIN links l ON l.id = a.page_id "
                        "ORDER BY l.url, a.name"),
                ElementsAre("S/|top-title", "S/a.html|a-name", "S/b.html|intro", "S/moved|c"));

    // The report reads them back: the broken page with every page linking to it, and the
    // fragments not declared. "#x" on the broken page is no missing fragment: the page itself is
    // the fault.
    const ReportData report = load_report(db);
    ASSERT_EQ(report.broken.size(), 1u);
    EXPECT_EQ(local(report.broken[0].url), "S/gone.html");
    EXPECT_EQ(report.broken[0].status, 404);
    std::vector<std::string> pages;
    for (const LinkingPage& p : report.broken[0].pages)
        pages.push_back(local(p.url) + "|" + p.kind + "|" + p.fragment);
    EXPECT_THAT(pages,
                ElementsAre("S/|anchor|", "S/|image|", "S/a.html|anchor|", "S/b.html|anchor|x"));
    std::vector<std::string> missing;
    for (const MissingAnchor& m : report.missing_anchors)
        missing.push_back(local(m.page) + "|" + local(m.target) + "|" + m.fragment);
    EXPECT_THAT(missing, ElementsAre("S/|S/|local", "S/|S/b.html|nosuch"));
    const LinkGraph graph(db);
    EXPECT_THAT(graph.broken_urls(), ElementsAre(site.url("/gone.html")));
    ASSERT_EQ(report.slowest.size(), 5u);
    EXPECT_GE(report.slowest[0].ms, report.slowest[1].ms);
    EXPECT_THAT(rows_of("SELECT COUNT(*) FROM visits"), ElementsAre("5"));

    const auto newest = graph.newest_crawl();
    ASSERT_TRUE(newest);
    EXPECT_THAT(rows_of("SELECT COUNT(*) FROM crawls"), ElementsAre("1"));
    const CrawlRecord& c = *newest;
    EXPECT_EQ(c.kind, "crawl");
    EXPECT_EQ(c.continues, std::nullopt);
    EXPECT_EQ(c.seed, site.url("/"));
    EXPECT_EQ(c.outcome, "finished");
    EXPECT_NE(c.ended_at, "");
    EXPECT_EQ(c.pages_fetched, 5);
    EXPECT_EQ(c.counts, db.counts());
    const auto settings = nlohmann::json::parse(c.settings);
    EXPECT_EQ(settings["workers"], 4);
    EXPECT_EQ(settings["max_depth"], 25);
    EXPECT_EQ(settings["external"], "ignore");
    // Its references indexed by target once its pages were all written.
    EXPECT_THAT(rows_of("SELECT sql FROM sqlite_master WHERE name = 'idx_link_refs_target'"),
                ElementsAre("CREATE INDEX idx_link_refs_target ON link_refs(target_id, crawl_id)"));
}

TEST_F(CrawlHistoryTest, TheWindowsLinksTableIsTheSameWithTheHistory)
{
    // The history writes beside the crawl: the rows and the log are those of a crawl without it.
    site.page("/", page_with_links({"a.html", "a.html#x", "#y"}));
    site.page("/a.html", page_with_links({"/"}));
    site.start();
    crawl(site.url("/"));
    EXPECT_THAT(rows_of("SELECT url, source_url, link_type, was_queued, was_visited, visit_ok, "
                        "status_code, depth FROM links ORDER BY id"),
                ElementsAre("S/|seed|seed|1|1|1|200|0", "S/a.html|S/|anchor|1|1|1|200|1"));
    EXPECT_EQ(log.count("[error]"), 0u);
}

TEST_F(CrawlHistoryTest, ACrawlThatCannotStartIsRecordedAsFailed)
{
    SpiderEngine engine(db, "not a url", {.workers = 1, .max_depth = 25}, log.callback());
    EXPECT_THROW(engine.start(), CrawlError);
    EXPECT_THAT(rows_of("SELECT kind, outcome, error_text, ended_at IS NOT NULL FROM crawls"),
                ElementsAre("crawl|failed|Invalid root URL|1"));
}

// With a depth of 2, c.html is at the deepest depth: it catalogues none of its links, and t.html
// gets its row from the shallower a.html. a.html answers only once c.html was fetched (and some
// time after, for its page to be stored), so c.html is stored before t.html has a row. Its
// reference to t.html is recorded all the same; the one to deep.html, which no page may
// catalogue, is not, and nothing is left pending.
class DeepestPageTest : public CrawlHistoryTest {
protected:
    std::atomic<bool> hold{false};  // a.html waits for release alone
    std::atomic<bool> release{false};

    void SetUp() override
    {
        site.page("/", page_with_links({"a.html", "b.html"}));
        site.page("/b.html", page_with_links({"c.html"}));
        site.page("/c.html", page_with_links({"t.html", "deep.html"}));
        site.page("/t.html", "<p>target</p>");
        site.page("/deep.html", "<p>too deep</p>");
        site.server().Get("/a.html", [&](const httplib::Request&, httplib::Response& res) {
            for (int i = 0;
                 i < 1000 && !release && (hold || site.hits("/c.html") == 0) && !site.closing();
                 ++i)
                std::this_thread::sleep_for(5ms);
            for (int i = 0; i < 60 && !release && !site.closing(); ++i)
                std::this_thread::sleep_for(5ms);
            res.set_content(page_with_links({"t.html"}), "text/html");
        });
        site.start();
    }
    std::vector<std::string> references() const
    {
        return rows_of(
            "SELECT r.crawl_id, p.url, t.url FROM link_refs r JOIN links p ON p.id = "
            "r.page_id JOIN links t ON t.id = r.target_id");
    }
    std::vector<std::string> pending() const
    {
        return rows_of("SELECT crawl_id, target FROM pending_refs");
    }
    static constexpr const char* ALL_REFERENCES[] = {"1|S/|S/a.html", "1|S/|S/b.html",
                                                     "1|S/b.html|S/c.html", "1|S/a.html|S/t.html",
                                                     "1|S/c.html|S/t.html"};
};

TEST_F(DeepestPageTest, AReferenceToATargetCataloguedLaterIsRecorded)
{
    crawl(site.url("/"), false, 2, 2);
    EXPECT_EQ(site.hits("/deep.html"), 0u);
    EXPECT_EQ(rows().count(site.url("/deep.html")), 0u);
    EXPECT_THAT(references(), UnorderedElementsAreArray(ALL_REFERENCES));
    EXPECT_THAT(pending(), IsEmpty());
}

// The crawl is stopped while a.html is held: t.html has no row yet, and c.html's reference to it
// waits in the catalogue (as after a crawl that was killed) until the resume catalogues t.html.
TEST_F(DeepestPageTest, AWaitingReferenceIsRecordedByTheResume)
{
    hold = true;
    {
        SpiderEngine engine(db, site.url("/"), {.workers = 2, .max_depth = 2}, log.callback());
        engine.start();
        ASSERT_TRUE(eventually([&] { return site.hits("/c.html") == 1; }));
        ASSERT_TRUE(eventually([&] { return !pending().empty(); }));
        engine.stop();
        engine.join();
    }
    EXPECT_THAT(pending(), UnorderedElementsAreArray<std::string>({"1|S/t.html", "1|S/deep.html"}));
    EXPECT_EQ(rows().count(site.url("/t.html")), 0u);
    release = true;

    SpiderEngine resumed(db, site.url("/"), {.workers = 2, .max_depth = 2}, log.callback());
    resumed.resume();
    resumed.join();
    EXPECT_EQ(site.hits("/t.html"), 1u);
    EXPECT_THAT(references(), UnorderedElementsAreArray<std::string>(
                                  {"1|S/|S/a.html", "1|S/|S/b.html", "1|S/b.html|S/c.html",
                                   "2|S/a.html|S/t.html", "1|S/c.html|S/t.html"}));
    EXPECT_THAT(pending(), IsEmpty());
}

TEST_F(CrawlHistoryTest, AStoppedCrawlResumedFetchesWhatWasLeftAndNothingTwice)
{
    std::vector<std::string> pages;
    for (int i = 0; i < 8; ++i)
        pages.push_back("p" + std::to_string(i) + ".html");
    site.page("/", page_with_links(pages));
    for (int i = 0; i < 8; ++i)
        if (i != 2)
            site.page("/" + pages[static_cast<std::size_t>(i)], "<p>leaf</p>");
    // p2 holds its worker until the crawl has been stopped.
    std::atomic<bool> release{false};
    site.server().Get("/p2.html", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 1000 && !release && !site.closing(); ++i)
            std::this_thread::sleep_for(5ms);
        res.set_content("<p>late</p>", "text/html");
    });
    site.start();
    {
        SpiderEngine engine(db, site.url("/"), {.workers = 1, .max_depth = 25}, log.callback());
        engine.start();
        ASSERT_TRUE(eventually([&] { return site.hits("/p2.html") == 1; }));
        engine.stop();
        engine.join();
    }
    release = true;
    const History history(db);
    ASSERT_FALSE(history.pending_links().empty());
    const std::size_t visited_first = test::query_rows(path(), "SELECT 1 FROM visits").size();

    SpiderEngine resumed(db, site.url("/"), {.workers = 2, .max_depth = 25}, log.callback());
    resumed.resume();
    resumed.join();
    EXPECT_EQ(resumed.crawl_id(), 2);
    EXPECT_THAT(history.pending_links(), IsEmpty());
    EXPECT_EQ(db.counts().visited, 9);
    // Each page was fetched once: by the first crawl, or by the second. p2's first request was
    // cut short by the stop.
    EXPECT_EQ(site.hits("/"), 1u);
    for (const std::string& p : pages)
        EXPECT_EQ(site.hits("/" + p), p == "p2.html" ? 2u : 1u) << p;
    EXPECT_THAT(
        test::query_rows(path(), "SELECT link_id FROM visits GROUP BY link_id HAVING COUNT(*) > 1"),
        IsEmpty());
    EXPECT_EQ(test::query_rows(path(), "SELECT 1 FROM visits").size(), 9u);
    EXPECT_EQ(test::query_rows(path(), "SELECT 1 FROM visits WHERE crawl_id = 2").size(),
              9u - visited_first);
    EXPECT_THAT(rows_of("SELECT id, kind, continues, outcome FROM crawls ORDER BY id"),
                ElementsAre("1|crawl|-|stopped", "2|resume|1|finished"));
}

TEST_F(CrawlHistoryTest, ARecheckRecordsTheNewStatusAfterThePageWasFixed)
{
    std::atomic<bool> fixed{false};
    site.page("/", page_with_links({"fix.html", "ok.html"}));
    site.page("/ok.html", "<p>fine</p>");
    site.server().Get("/fix.html", [&](const httplib::Request&, httplib::Response& res) {
        if (fixed) {
            res.set_content(page_with_links({"new.html"}), "text/html");
        } else {
            res.status = 500;
            res.set_content("down", "text/plain");
        }
    });
    site.page("/new.html", "<p>new</p>");
    site.start();
    crawl(site.url("/"));
    const LinkGraph graph(db);
    ASSERT_THAT(graph.broken_urls(), ElementsAre(site.url("/fix.html")));

    fixed = true;
    SpiderEngine engine(db, site.url("/"), {.workers = 2, .max_depth = 25}, log.callback());
    engine.recheck(graph.broken_urls());
    engine.join();

    EXPECT_THAT(graph.broken_urls(), IsEmpty());
    EXPECT_EQ(rows().at(site.url("/fix.html"))["status_code"].as_int(), 200);
    EXPECT_THAT(rows_of("SELECT v.crawl_id, l.url, v.status_code FROM visits v JOIN links l ON "
                        "l.id = v.link_id WHERE l.url LIKE '%fix.html' ORDER BY v.crawl_id"),
                ElementsAre("1|S/fix.html|500", "2|S/fix.html|200"));
    EXPECT_THAT(rows_of("SELECT id, kind, continues, outcome, pages_fetched FROM crawls ORDER BY "
                        "id"),
                ElementsAre("1|crawl|-|finished|3", "2|recheck|1|finished|2"));
    // The fixed page's new link is catalogued, referenced and checked; what was checked before
    // and not asked for is not fetched again.
    EXPECT_EQ(site.hits("/new.html"), 1u);
    EXPECT_EQ(site.hits("/ok.html"), 1u);
    EXPECT_EQ(rows().at(site.url("/new.html"))["status_code"].as_int(), 200);
    EXPECT_THAT(
        rows_of("SELECT r.crawl_id, p.url, r.kind FROM link_refs r JOIN links p ON p.id = "
                "r.page_id JOIN links t ON t.id = r.target_id WHERE t.url LIKE '%new.html'"),
        ElementsAre("2|S/fix.html|anchor"));
}

TEST_F(CrawlHistoryTest, AStoppedRecheckResumedFetchesWhatItHadNotFetchedAgain)
{
    std::vector<std::string> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back("p" + std::to_string(i) + ".html");
    site.page("/", page_with_links(pages));
    std::atomic<bool> fixed{false};
    std::atomic<bool> release{false};
    for (const std::string& p : pages)
        site.server().Get("/" + p, [&, p](const httplib::Request&, httplib::Response& res) {
            // p2 holds the re-check's one worker until the re-check has been stopped.
            for (int i = 0; i < 1000 && fixed && p == "p2.html" && !release && !site.closing(); ++i)
                std::this_thread::sleep_for(5ms);
            res.status = fixed ? 200 : 404;
            res.set_content("<p>x</p>", "text/html");
        });
    site.start();
    crawl(site.url("/"));
    const LinkGraph graph(db);
    ASSERT_EQ(graph.broken_urls().size(), 6u);

    fixed = true;
    {
        SpiderEngine engine(db, site.url("/"), {.workers = 1, .max_depth = 25}, log.callback());
        engine.recheck(graph.broken_urls());
        ASSERT_TRUE(eventually([&] { return site.hits("/p2.html") == 2; }));
        engine.stop();
        engine.join();
    }
    release = true;
    ASSERT_FALSE(graph.broken_urls().empty());

    SpiderEngine resumed(db, site.url("/"), {.workers = 2, .max_depth = 25}, log.callback());
    resumed.resume();
    resumed.join();
    EXPECT_THAT(graph.broken_urls(), IsEmpty());
    // Each page fetched again once, p2 twice (its first request was cut short by the stop).
    for (const std::string& p : pages)
        EXPECT_EQ(site.hits("/" + p), p == "p2.html" ? 3u : 2u) << p;
    EXPECT_EQ(site.hits("/"), 1u);
    EXPECT_THAT(rows_of("SELECT id, kind, continues, outcome FROM crawls ORDER BY id"),
                ElementsAre("1|crawl|-|finished", "2|recheck|1|stopped", "3|resume|2|finished"));
}

}  // namespace
}  // namespace sitelark
