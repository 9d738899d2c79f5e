/*
 * Exercises the queries that tell which pages link to a URL, which links are broken, which URLs
 * redirect and whether a crawl can be continued. The tests write links through LinkDB, and crawls,
 * page readings and visits through History, then read them back with free functions that take the
 * LinkDB. begin_crawl yields the id that the record calls and end_crawl need, so it comes first; a
 * resume or re-check also names the earlier crawl it builds on. The parameterised tests run with
 * and without the index on reference targets and expect equal answers.
 */
#include "catalogue/LinkingPages.h"

#include "catalogue/Connection.h"
#include "catalogue/History.h"
#include "catalogue/LinkDB.h"

#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitelark {
namespace {

using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

void add_link(LinkDB& db, const std::string& url, const std::string& source = "http://h/")
{
    // The URL serves as its own normalized form, so tests can use one spelling for both; the
    // source matters only where no crawl history exists.
    db.insert_link(url, url, source, "http://h/", "h", "http", "/", "", "", "anchor", true, 1);
}

VisitDetails answered(std::int64_t status)
{
    VisitDetails v;
    v.ok = true;
    v.status_code = status;
    return v;
}

bool has_target_index(const LinkDB& db)
{
    Statement& s = db.reading_connection().cached(
        "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_link_refs_target'");
    // The statement is cached and shared between calls, so the guard resets it on return; left
    // mid-step, it could hold a read open and get in the way of dropping the index.
    const ResetGuard guard(s);
    return s.step();
}

// The reads of the pages linking to a URL give the same answer whether the references are
// indexed by target (a crawl ended) or not (a crawl runs, or was killed).
enum class Refs { indexed, not_indexed };

// Call this after the last begin_crawl, which may itself drop the index, and before the reads
// under test.
void leave_references(LinkDB& db, Refs refs)
{
    if (refs == Refs::indexed)
        History(db).index_references();
    else
        db.with_writer("test",
                       [](Connection& c) { c.exec("DROP INDEX IF EXISTS idx_link_refs_target"); });
    // Proves the wanted state was reached, or both parameter values could test the same thing. A
    // failed ASSERT returns from this helper alone; the calling test runs on.
    ASSERT_EQ(has_target_index(db), refs == Refs::indexed);
}

class LinkingPagesByRefs : public ::testing::TestWithParam<Refs> {};
INSTANTIATE_TEST_SUITE_P(Refs, LinkingPagesByRefs,
                         ::testing::Values(Refs::indexed, Refs::not_indexed));

// Pages a, b and c link to t; a crawl is stopped, then resumed.
struct Site {
    // Members are built in this order and destroyed in reverse: the database needs the directory's
    // path, history needs the database, and the database closes before the directory object goes.
    TempDir dir;
    LinkDB db{dir.file("sitelark.db")};
    History history{db};

    Site()
    {
        for (const char* url :
             {"http://h/", "http://h/a", "http://h/b", "http://h/c", "http://h/t"})
            add_link(db, url);
    }
};

TEST_P(LinkingPagesByRefs, EachPageOnceWithItsKindsAndFragmentsAsTheNewestCrawlOfTheChainReadIt)
{
    Site s;
    const std::int64_t first = s.history.begin_crawl({"crawl", std::nullopt, "http://h/", "{}"});
    const auto v = answered(200);
    // Page a gives t twice under different fragments, which count as two references.
    s.history.record_page(first, "http://h/a", &v,
                          {{"http://h/t", "anchor", ""}, {"http://h/t", "anchor", "x"}}, {});
    s.history.record_page(first, "http://h/b", &v, {{"http://h/t", "image", ""}}, {});
    s.history.record_page(first, "http://h/c", &v, {{"http://h/t", "anchor", ""}}, {});
    s.history.end_crawl(first, "stopped", "", 3, s.db.counts());
    // The resume reads b again, which now links elsewhere, and c, which keeps its link.
    const std::int64_t resume = s.history.begin_crawl({"resume", first, "http://h/", "{}"});
    s.history.record_page(resume, "http://h/b", &v, {{"http://h/a", "anchor", ""}}, {});
    s.history.record_page(resume, "http://h/c", &v, {{"http://h/t", "anchor", "y"}}, {});
    leave_references(s.db, GetParam());

    // The resume did not read a, so both its references from the first crawl stand. For b the
    // newer reading replaces the older, and its image link to t is gone; for c the fragment "y"
    // replaces the empty one.
    EXPECT_THAT(
        pages_linking_here(s.db, "http://h/t"),
        ElementsAre(Referrer{"http://h/a", "anchor", ""}, Referrer{"http://h/a", "anchor", "x"},
                    Referrer{"http://h/c", "anchor", "y"}));
    // The optional third argument narrows the answer to one fragment, which leaves out a's plain
    // link and c's "y".
    EXPECT_THAT(pages_linking_here(s.db, "http://h/t", std::string_view("x")),
                ElementsAre(Referrer{"http://h/a", "anchor", "x"}));
    EXPECT_THAT(pages_linking_here(s.db, "http://h/nothing"), IsEmpty());
    // An unknown URL is left out instead of failing, and the answer keeps the order asked for: c
    // comes before a.
    EXPECT_THAT(normalized_urls_of(s.db, {"http://h/c", "http://h/nothing", "http://h/a"}),
                ElementsAre("http://h/c", "http://h/a"));
}

TEST_P(LinkingPagesByRefs, OneCrawlGivesEachPagesLinksByKindAndFragment)
{
    Site s;
    const std::int64_t crawl = s.history.begin_crawl({"crawl", std::nullopt, "http://h/", "{}"});
    const auto v = answered(200);
    // Written in another order than the one they are listed in; c is written first but has
    // the higher id.
    s.history.record_page(crawl, "http://h/c", &v,
                          {{"http://h/t", "image", ""}, {"http://h/a", "anchor", ""}}, {});
    // Of these five references four go to t, and the two with fragment "z" are the same, so a
    // should appear three times in the answer.
    s.history.record_page(crawl, "http://h/a", &v,
                          {{"http://h/t", "image", ""},
                           {"http://h/t", "anchor", "z"},
                           {"http://h/b", "anchor", ""},
                           {"http://h/t", "anchor", ""},
                           {"http://h/t", "anchor", "z"}},
                          {});
    s.history.end_crawl(crawl, "finished", "", 2, s.db.counts());
    leave_references(s.db, GetParam());

    // Sorted by page, then kind, then fragment: "anchor" before "image", and the empty fragment
    // before "z".
    EXPECT_THAT(
        pages_linking_here(s.db, "http://h/t"),
        ElementsAre(Referrer{"http://h/a", "anchor", ""}, Referrer{"http://h/a", "anchor", "z"},
                    Referrer{"http://h/a", "image", ""}, Referrer{"http://h/c", "image", ""}));
    EXPECT_THAT(pages_linking_here(s.db, "http://h/t", std::string_view("z")),
                ElementsAre(Referrer{"http://h/a", "anchor", "z"}));
    EXPECT_THAT(pages_linking_here(s.db, "http://h/a"),
                ElementsAre(Referrer{"http://h/c", "anchor", ""}));
    EXPECT_THAT(pages_linking_here(s.db, "http://h/"), IsEmpty());
}

TEST(LinkingPages, TheIndexByTargetIsMadeAtACrawlsEndAndDroppedWhenTheNextBeginsUnlessARecheck)
{
    Site s;
    const std::int64_t crawl = s.history.begin_crawl({"crawl", std::nullopt, "http://h/", "{}"});
    EXPECT_FALSE(has_target_index(s.db));
    s.history.end_crawl(crawl, "finished", "", 0, s.db.counts());
    // Indexing is a call of its own after end_crawl.
    s.history.index_references();
    EXPECT_TRUE(has_target_index(s.db));
    s.history.index_references();  // there already: nothing to do
    EXPECT_TRUE(has_target_index(s.db));
    // A re-check writes the references of a few pages: it keeps the index.
    s.history.begin_crawl({"recheck", crawl, "http://h/", "{}"});
    EXPECT_TRUE(has_target_index(s.db));
    // A crawl, and a resume, write their references without it.
    for (const char* kind : {"crawl", "resume"}) {
        // Puts the index back on the second pass, since the first pass dropped it; without this
        // the check for "resume" would pass whatever begin_crawl did.
        s.history.index_references();
        s.history.begin_crawl({kind, crawl, "http://h/", "{}"});
        EXPECT_FALSE(has_target_index(s.db)) << kind;
    }
}

TEST(LinkingPages, WithoutCrawlHistoryThePageALinkWasFoundOn)
{
    TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    // No crawl is begun, so there are no recorded references and the answer has to come from the
    // link's own row: its source page and its kind.
    add_link(db, "http://h/t", "http://h/page");
    EXPECT_THAT(pages_linking_here(db, "http://h/t"),
                ElementsAre(Referrer{"http://h/page", "anchor", ""}));
}

TEST(LinkingPages, BrokenRowsInternalFirstThenByUrl)
{
    TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    // The false marks this link as external. The rows go in as e, z, ok, b, so the expected b, z,
    // e cannot be mere insertion order.
    db.insert_link("http://x/e", "http://x/e", "http://h/", "http://h/", "x", "http", "/", "", "",
                   "anchor", false, 1);
    // A visit that got no answer has no status code, yet counts as broken and carries its error
    // text.
    db.update_visit("http://x/e", false, std::nullopt, "", "refused");
    for (const char* url : {"http://h/z", "http://h/ok", "http://h/b"})
        add_link(db, url);
    db.update_visit("http://h/z", true, 500, "");
    db.update_visit("http://h/ok", true, 301, "");
    db.update_visit("http://h/b", true, 404, "");
    const std::vector<BrokenRow> rows = broken_rows(db);
    // The 301 is not broken: only the 404, the 500 and the failed visit are listed.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].url, "http://h/b");
    EXPECT_EQ(rows[1].url, "http://h/z");
    EXPECT_EQ(rows[2].url, "http://x/e");
    EXPECT_FALSE(rows[2].visit_ok);
    EXPECT_EQ(rows[2].error, "refused");
    // The count is worked out by a separate call and has to agree with the list.
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), db.broken_count());
}

TEST(LinkingPages, RedirectsAsTheNewestVisitFoundThem)
{
    Site s;
    const std::int64_t crawl = s.history.begin_crawl({"crawl", std::nullopt, "http://h/", "{}"});
    // A followed redirect: the visit ends in 200 at t, while first_status keeps the 301 that a
    // itself answered.
    VisitDetails followed = answered(200);
    followed.redirects = 2;
    followed.first_status = 301;
    followed.final_url = "http://h/t";
    s.history.record_visit(crawl, "http://h/a", followed);
    s.history.record_visit(crawl, "http://h/b", answered(302));
    s.history.record_visit(crawl, "http://h/c", answered(307));
    s.history.end_crawl(crawl, "finished", "", 3, s.db.counts());
    // A re-check finds c answering directly now.
    const std::int64_t recheck = s.history.begin_crawl({"recheck", crawl, "http://h/", "{}"});
    s.history.record_visit(recheck, "http://h/c", answered(200));

    const std::vector<Redirect> found = redirected_urls(s.db);
    // Page c drops out because its newest visit, in the re-check, answered 200 and not 307.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].url, "http://h/a");
    EXPECT_EQ(found[0].first_status, 301);
    EXPECT_EQ(found[0].final_url, "http://h/t");
    EXPECT_EQ(found[0].status, 200);
    EXPECT_EQ(found[1].url, "http://h/b");
    // The redirect of b was not followed, so there is no separate first status and its 302 stands
    // as the status.
    EXPECT_EQ(found[1].first_status, std::nullopt);
    EXPECT_EQ(found[1].status, 302);
}

TEST(LinkingPages, AStoppedOrKilledCrawlWithLinksWaiting)
{
    Site s;
    EXPECT_EQ(stopped_crawl(s.db), std::nullopt);  // no crawl
    const std::int64_t crawl =
        s.history.begin_crawl({"crawl", std::nullopt, "http://h/", R"({"workers": 3})"});
    s.db.mark_queued("http://h/a");
    // No outcome yet: its process died.
    std::optional<StoppedCrawl> stopped = stopped_crawl(s.db);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->id, crawl);
    EXPECT_EQ(stopped->seed, "http://h/");
    EXPECT_EQ(stopped->settings, R"({"workers": 3})");
    // Site adds five unvisited links but only a was queued, so waiting counts queued links, not
    // unvisited ones.
    EXPECT_EQ(stopped->waiting, 1);
    s.history.end_crawl(crawl, "stopped", "", 0, s.db.counts());
    EXPECT_TRUE(stopped_crawl(s.db));
    // Nothing waiting, or a crawl that finished: nothing to continue.
    s.db.update_visit("http://h/a", true, 200, "");
    EXPECT_EQ(stopped_crawl(s.db), std::nullopt);
    s.db.mark_queued("http://h/b");
    const std::int64_t next = s.history.begin_crawl({"crawl", std::nullopt, "http://h/", "{}"});
    s.history.end_crawl(next, "finished", "", 0, s.db.counts());
    // Here b is waiting, but the newest crawl finished, and the stopped crawl before it is not
    // offered in its place.
    EXPECT_EQ(stopped_crawl(s.db), std::nullopt);
}

}  // namespace
}  // namespace sitelark
