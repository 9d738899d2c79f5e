/*
 * Checks LinkDB against real SQLite files, in the order a catalogue meets its troubles: creating
 * the schema, inserting, visiting, counting, filtering, and then failing. The tests write through
 * LinkDB and read back either through its own fetches or through query_column, which takes the
 * file's path and so shows what has reached the database. Rows are identified by id throughout, so
 * many expectations rest on the order of the inserts and on ids not being handed out twice. Later
 * tests install triggers to make chosen inserts fail, or put the folder on a read-only mount, and
 * check what remains stored, which error comes back and whether the next write still works.
 */
#include "catalogue/LinkDB.h"

#include "catalogue/Broken.h"
#include "catalogue/LinkGraph.h"
#include "support/QueryColumn.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace sitelark {
namespace {

using test::query_column;
using test::TempDir;

// Answers what insert_link answers: true only when a new row was made. Source, root, scheme and
// path are the same for every row, so tests that use it must tell rows apart by the two URLs, and
// may vary only the internal flag, depth and domain.
bool insert(LinkDB& db, const std::string& url, const std::string& normalized, bool internal = true,
            std::int64_t depth = 1, const std::string& domain = "shop.example")
{
    return db.insert_link(url, normalized, "https://shop.example/", "https://shop.example/", domain,
                          "https", "/p", "", "", "anchor", internal, depth);
}

class LinkDBTest : public ::testing::Test {
protected:
    // Must stay declared before path, whose initialiser calls dir.file(); members are initialised
    // in order of declaration.
    TempDir dir;
    std::string path = dir.file("sitelark.db");
};

// The first LinkDB is closed by its scope, so the second one opens a file that already holds the
// table and one row. That row must survive, and the next insert must get id 2.
TEST_F(LinkDBTest, CreatesTheTableAndIndexAndKeepsRowsWhenReopened)
{
    {
        LinkDB db(path);
        EXPECT_TRUE(insert(db, "https://shop.example/a", "https://shop.example/a"));
    }
    const std::vector<std::string> expected_columns = {
        "id|INTEGER",          "url|TEXT",
        "normalized_url|TEXT", "source_url|TEXT",
        "root_url|TEXT",       "domain|TEXT",
        "scheme|TEXT",         "path|TEXT",
        "query|TEXT",          "fragment|TEXT",
        "link_type|TEXT",      "is_internal|INTEGER",
        "was_queued|INTEGER",  "was_visited|INTEGER",
        "visit_ok|INTEGER",    "status_code|INTEGER",
        "content_type|TEXT",   "error_text|TEXT",
        "depth|INTEGER",       "discovered_at|DATETIME",
        "visited_at|DATETIME",
    };
    // query_column yields one text per row, so name and type are joined into one. The comparison
    // covers the order of the columns too: a new column, or one moved, fails here.
    EXPECT_EQ(query_column(path, "SELECT name || '|' || type FROM pragma_table_info('links')"),
              expected_columns);
    const auto create = query_column(path, "SELECT sql FROM sqlite_master WHERE name = 'links'");
    ASSERT_EQ(create.size(), 1U);
    for (const char* part :
         {"id INTEGER PRIMARY KEY AUTOINCREMENT", "url TEXT UNIQUE", "normalized_url TEXT UNIQUE",
          "is_internal INTEGER DEFAULT 0", "discovered_at DATETIME DEFAULT CURRENT_TIMESTAMP"})
        EXPECT_NE(create[0].find(part), std::string::npos) << part;
    // The order of the index columns counts, not just their presence, since SQLite searches an
    // index from its leftmost column.
    EXPECT_EQ(query_column(path, "SELECT name FROM pragma_index_info('idx_links_visited')"),
              (std::vector<std::string>{"was_visited", "was_queued", "is_internal"}));

    LinkDB again(path);
    EXPECT_EQ(again.fetch_all().size(), 1U);
    EXPECT_TRUE(insert(again, "https://shop.example/b", "https://shop.example/b"));
    EXPECT_EQ(again.fetch_all().back()[Column::id].as_int(), 2);
}

// Five inserts take ids 1 to 5 and the reset deletes those rows, so the kept row is 6. After
// reopening, the next row is 7: the sequence lives in the file and neither reset nor reopening may
// start it again.
TEST_F(LinkDBTest, UsesAnExistingTableAsItIsWithItsIdSequence)
{
    {
        LinkDB db(path);
        for (int i = 0; i < 5; ++i)
            insert(db, "https://shop.example/" + std::to_string(i),
                   "https://shop.example/" + std::to_string(i));
        db.reset();
        insert(db, "https://shop.example/kept", "https://shop.example/kept");
    }
    LinkDB db(path);
    const auto rows = db.fetch_all();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0][Column::id].as_int(), 6);
    insert(db, "https://shop.example/next", "https://shop.example/next");
    EXPECT_EQ(db.fetch_all().back()[Column::id].as_int(), 7);
}

TEST_F(LinkDBTest, FirstInsertStoresTheGivenValuesAndDefaults)
{
    LinkDB db(path);
    // The URL and domain are given with a capital and a suffix that the normalized URL lacks, so
    // the checks below would notice if insert_link changed the case or stored one URL in place of
    // the other.
    EXPECT_TRUE(db.insert_link("https://Shop.example/a;v=1", "https://shop.example/a", "seed",
                               "https://Shop.example/a;v=1", "Shop.example", "https", "/a", "q=1",
                               "", "seed", false, 0));
    const auto rows = db.fetch_all();
    ASSERT_EQ(rows.size(), 1U);
    const LinkRow& r = rows[0];
    EXPECT_EQ(r["id"].as_int(), 1);
    EXPECT_EQ(r["url"].as_text(), "https://Shop.example/a;v=1");
    EXPECT_EQ(r["normalized_url"].as_text(), "https://shop.example/a");
    EXPECT_EQ(r["source_url"].as_text(), "seed");
    EXPECT_EQ(r["domain"].as_text(), "Shop.example");
    EXPECT_EQ(r["query"].as_text(), "q=1");
    // An empty argument is stored as empty text and not as NULL, unlike the columns below that no
    // visit has filled yet.
    EXPECT_TRUE(r["fragment"].is_text());
    EXPECT_EQ(r["link_type"].as_text(), "seed");
    // is_internal and depth were passed as false and 0; the other three were not passed and come
    // from the defaults.
    for (const char* zero : {"is_internal", "was_queued", "was_visited", "visit_ok", "depth"})
        EXPECT_EQ(r[zero], LinkValue::of_int(0)) << zero;
    for (const char* null : {"status_code", "content_type", "error_text", "visited_at"})
        EXPECT_TRUE(r[null].is_null()) << null;

    // SQLite's current-timestamp text in UTC, within a minute of now.
    const std::string discovered(r["discovered_at"].as_text());
    // The shape is asserted first because the result of strptime is not looked at: text it could
    // not parse would leave tm partly filled and make the comparison below meaningless.
    ASSERT_TRUE(std::regex_match(discovered, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << discovered;
    std::tm tm{};
    strptime(discovered.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
    // timegm reads the broken-down time as UTC. mktime would apply the local zone, and a machine
    // two hours from UTC would be 7200 seconds out.
    EXPECT_LT(std::abs(std::difftime(timegm(&tm), std::time(nullptr))), 60.0);
}

TEST_F(LinkDBTest, ConflictOnEitherUniqueColumnInsertsNothing)
{
    LinkDB db(path);
    ASSERT_TRUE(insert(db, "https://shop.example/a", "https://shop.example/a", true, 1));
    // Conflicts on url alone; the next insert conflicts on normalized_url alone. Both carry other
    // values (external, depth 5), so an insert that updated the stored row instead of leaving it
    // would show in the checks below.
    EXPECT_FALSE(insert(db, "https://shop.example/a", "https://shop.example/other", false, 5));
    EXPECT_FALSE(insert(db, "https://SHOP.example/a", "https://shop.example/a", false, 5));
    const auto rows = db.fetch_all();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0]["is_internal"].as_int(), 1);
    EXPECT_EQ(rows[0]["depth"].as_int(), 1);
    EXPECT_TRUE(insert(db, "https://shop.example/b", "https://shop.example/b"));
    EXPECT_GT(db.fetch_all().back()["id"].as_int(), 1);
}

// The queued insert stores the row queued in its one write, and like insert_link leaves a row
// that is there already untouched; stored_already answers from committed rows by either URL, with
// the id of the row of the normalized URL.
TEST_F(LinkDBTest, QueuedInsertAndLookUpAgreeWithInsertLink)
{
    LinkDB db(path);
    ASSERT_TRUE(insert(db, "https://shop.example/a", "https://shop.example/a"));
    const auto queued = [&](const std::string& url, const std::string& normalized) {
        return db.insert_link_queued({.url = url,
                                      .normalized_url = normalized,
                                      .source_url = "https://shop.example/",
                                      .root_url = "https://shop.example/",
                                      .domain = "shop.example",
                                      .scheme = "https",
                                      .path = "/p",
                                      .link_type = "anchor",
                                      .is_internal = true,
                                      .depth = 1});
    };
    EXPECT_FALSE(queued("https://shop.example/a", "https://shop.example/a"));
    EXPECT_FALSE(queued("https://SHOP.example/a", "https://shop.example/a"));
    EXPECT_TRUE(queued("https://shop.example/b", "https://shop.example/b"));
    // Row a stays at 0 although two queued inserts were tried on it: a refused insert does not
    // queue the row that was there. Row b is 1 without any call of mark_queued.
    EXPECT_EQ(query_column(path, "SELECT was_queued FROM links ORDER BY id"),
              (std::vector<std::string>{"0", "1"}));

    const std::vector<LinkDB::LinkKey> keys = {
        {"https://shop.example/a", "https://shop.example/a"},      // both stored
        {"https://shop.example/b", "https://shop.example/other"},  // url stored
        {"https://SHOP.example/b", "https://shop.example/b"},      // normalized_url stored
        {"https://shop.example/c", "https://shop.example/c"},      // neither
    };
    // The id is that of the row holding the normalized URL (rows 1 and 2 are a and b).
    using Found = LinkDB::Found;
    // Answers come in the order of the keys. The second key is found by its url, but no row holds
    // its normalized URL, so its id is 0: found does not imply a usable id. The third is found the
    // other way round and gets id 2.
    EXPECT_EQ(db.stored_already(keys),
              (std::vector<Found>{{true, 1}, {true, 0}, {true, 2}, {false, 0}}));
    EXPECT_TRUE(db.stored_already({}).empty());
    EXPECT_TRUE(queued("https://shop.example/c", "https://shop.example/c"));
    // Only the last answer changes. Its id is 3, so the two refused inserts before b used up no
    // ids.
    EXPECT_EQ(db.stored_already(keys),
              (std::vector<Found>{{true, 1}, {true, 0}, {true, 2}, {true, 3}}));
}

TEST_F(LinkDBTest, VisitsAndQueueingAreRecordedByNormalizedUrl)
{
    LinkDB db(path);
    insert(db, "https://shop.example/a", "https://shop.example/a");
    // An unknown URL is neither an error nor a reason to create a row. The counts below stay at
    // one link in total, none visited and one internal.
    db.mark_queued("https://shop.example/nowhere");
    db.update_visit("https://shop.example/nowhere", true, 200, "text/html");
    EXPECT_EQ(db.counts(), (Counts{1, 0, 1, 0, 0, 0}));

    db.mark_queued("https://shop.example/a");
    db.update_visit("https://shop.example/a", true, 200, "text/html; charset=utf-8");
    auto r = db.fetch_all().at(0);
    EXPECT_EQ(r["was_queued"].as_int(), 1);
    EXPECT_EQ(r["was_visited"].as_int(), 1);
    EXPECT_EQ(r["visit_ok"].as_int(), 1);
    EXPECT_EQ(r["status_code"].as_int(), 200);
    EXPECT_EQ(r["content_type"].as_text(), "text/html; charset=utf-8");
    // A visit without an error writes empty text, where a row never visited holds NULL.
    EXPECT_TRUE(r["error_text"].is_text());
    EXPECT_EQ(r["error_text"].as_text(), "");
    EXPECT_FALSE(r["visited_at"].is_null());

    // A later visit replaces the whole outcome of the earlier one. The missing status must turn
    // the stored 200 into NULL, or the row would show a failed fetch with a good status.
    db.update_visit("https://shop.example/a", false, std::nullopt, "", "Could not resolve host");
    r = db.fetch_all().at(0);
    EXPECT_EQ(r["was_visited"].as_int(), 1);
    EXPECT_EQ(r["visit_ok"].as_int(), 0);
    EXPECT_TRUE(r["status_code"].is_null());
    EXPECT_EQ(r["content_type"].as_text(), "");
    EXPECT_EQ(r["error_text"].as_text(), "Could not resolve host");
}

TEST_F(LinkDBTest, CountsFollowTheVisitStates)
{
    LinkDB db(path);
    EXPECT_EQ(db.counts(), Counts{});
    insert(db, "https://shop.example/never", "https://shop.example/never");  // error_text NULL
    insert(db, "https://shop.example/ok", "https://shop.example/ok");
    insert(db, "https://shop.example/404", "https://shop.example/404");
    insert(db, "https://ext.example/", "https://ext.example/", false);
    insert(db, "https://shop.example/failed", "https://shop.example/failed");
    insert(db, "https://shop.example/silent", "https://shop.example/silent");
    db.update_visit("https://shop.example/ok", true, 200, "text/html");
    db.update_visit("https://shop.example/404", true, 404, "text/html");
    db.update_visit("https://shop.example/failed", false, std::nullopt, "", "timed out");
    db.update_visit("https://shop.example/silent", false, std::nullopt, "", "");
    const Counts c = db.counts();
    // The four visited rows are ok, 404, failed and silent. The 404 counts as ok, because ok
    // follows the flag given to update_visit and not the status. Only "failed" is an error:
    // "silent" has an empty error text and "never" has NULL. So visited (4) can exceed ok plus
    // errors (3).
    EXPECT_EQ(
        c, (Counts{.total = 6, .visited = 4, .internal = 5, .external = 1, .ok = 2, .errors = 1}));
    EXPECT_EQ(c.internal + c.external, c.total);
}

TEST_F(LinkDBTest, ResetEmptiesTheCatalogueButKeepsTheIdSequence)
{
    LinkDB db(path);
    insert(db, "https://shop.example/a", "https://shop.example/a");
    insert(db, "https://shop.example/b", "https://shop.example/b");
    db.reset();
    EXPECT_TRUE(db.fetch_filtered().empty());
    EXPECT_EQ(db.counts(), Counts{});
    insert(db, "https://shop.example/a", "https://shop.example/a");
    // The URL is one that was stored before the reset, yet it gets a new id: 1 and 2 are spent.
    EXPECT_EQ(db.fetch_all().at(0)["id"].as_int(), 3);
}

// A filter text and the ids it must find, in the order in which fetch_filtered returns them.
struct FilterCase {
    const char* filter;
    std::vector<std::int64_t> ids;
};

// Takes its folder and path from LinkDBTest, so each case builds the four rows in a new database
// and their ids are 1 to 4.
class LinkDBFilterTest : public LinkDBTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(LinkDBFilterTest, MatchesLikeSqlite)
{
    // The ids expected by the cases are the positions of these inserts, so a new row belongs at
    // the end. Some words are planted in one column only: NORMONLY in a normalized URL, zzroot in
    // the root URLs, 8443 in a domain. A case that finds or misses them tells whether that column
    // is searched.
    LinkDB db(path);
    // 1
    db.insert_link("https://shop.example/abc", "https://shop.example/abc", "seed",
                   "https://root.example/zzroot", "shop.example", "https", "/abc", "", "", "seed",
                   true, 0);
    // 2
    db.insert_link("https://shop.example/ärger", "https://shop.example/ärger-NORMONLY",
                   "https://shop.example/abc", "https://root.example/zzroot", "shop.example",
                   "https", "/ärger", "", "", "anchor", true, 1);
    // 3
    db.insert_link("https://cdn.example/x.png", "https://cdn.example/x.png",
                   "https://shop.example/abc", "https://root.example/zzroot", "cdn.example:8443",
                   "https", "/x.png", "", "", "image", false, 1);
    // 4: only its error text says "refused"
    db.insert_link("https://shop.example/q", "https://shop.example/q", "https://shop.example/abc",
                   "https://root.example/zzroot", "shop.example", "https", "/q", "", "", "anchor",
                   true, 1);
    db.update_visit("https://shop.example/q", false, std::nullopt, "", "Connection refused");

    std::vector<std::int64_t> ids;
    // The filter is always present here, even when it is empty; an absent one is tested
    // separately.
    for (const LinkRow& row : db.fetch_filtered(std::string_view(GetParam().filter)))
        ids.push_back(row["id"].as_int());
    EXPECT_EQ(ids, GetParam().ids) << "filter \"" << GetParam().filter << "\"";
}

// "ABC" finds all four rows although only row 1 has it in its URL: rows 2 to 4 have row 1's
// address as their source_url, which is searched too. "a_c" matches them in the same way, and
// "x_png" matches "x.png" because the wildcards of LIKE keep their meaning in a filter.
INSTANTIATE_TEST_SUITE_P(
    Filters, LinkDBFilterTest,
    ::testing::Values(FilterCase{"", {1, 2, 3, 4}},
                      FilterCase{" \t\u00a0 ", {1, 2, 3, 4}},  // blanks, no-break space
                      FilterCase{"  ABC ", {1, 2, 3, 4}},      // trimmed; ASCII case folded
                      FilterCase{"ÄRGER", {}},                 // non-ASCII case is not folded
                      FilterCase{"ärger", {2}}, FilterCase{"%", {1, 2, 3, 4}},
                      FilterCase{"a_c", {1, 2, 3, 4}},  // _ matches any one character
                      FilterCase{"x_png", {3}}, FilterCase{"REFUSED", {4}},  // error_text
                      FilterCase{":8443", {3}},                              // domain
                      FilterCase{"IMAGE", {3}},                              // link_type
                      FilterCase{"NORMONLY", {}},  // normalized_url is not searched
                      FilterCase{"zzroot", {}},    // nor root_url
                      FilterCase{"no such text", {}}, FilterCase{"'; DROP TABLE links; --", {}}));

TEST_F(LinkDBTest, AbsentFilterReturnsEveryRow)
{
    LinkDB db(path);
    insert(db, "https://shop.example/a", "https://shop.example/a");
    EXPECT_EQ(db.fetch_filtered(std::nullopt).size(), 1U);
    EXPECT_EQ(db.fetch_filtered().size(), 1U);
}

TEST_F(LinkDBTest, FailuresCarrySqlitesMessage)
{
    try {
        // SQLite creates a missing file but not a missing folder, so the constructor itself must
        // throw.
        LinkDB db(dir.file("missing-folder/sitelark.db"));
        FAIL() << "opening in a missing folder succeeded";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos)
            << e.what();
    }

    // Another program's file with a `links` table of another shape is refused before anything
    // in it changes: no WAL, no index.
    const std::string other = dir.file("other.db");
    // Has id and url but none of the other columns. The message must list the missing ones, which
    // begin with normalized_url and source_url.
    test::exec_sql(other, "CREATE TABLE links (id INTEGER PRIMARY KEY, url TEXT UNIQUE)");
    try {
        LinkDB odd(other);
        FAIL() << "a foreign table was accepted";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("is not a Sitelark catalogue"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("normalized_url, source_url"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(query_column(other, "SELECT COUNT(*) FROM pragma_table_info('links')"),
              std::vector<std::string>{"2"});
    // "delete" is SQLite's default mode. WAL mode is recorded in the file, so a switch made before
    // the refusal would still be visible to this new connection.
    EXPECT_EQ(query_column(other, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_EQ(query_column(other,
                           "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' "
                           "AND name = 'idx_links_visited'"),
              std::vector<std::string>{"0"});
}

TEST_F(LinkDBTest, ACatalogueInAReadOnlyFolderIsReadButNeverWritten)
{
    {
        LinkDB db(path);
        insert(db, "https://shop.example/a", "https://shop.example/a");
        insert(db, "https://shop.example/b", "https://shop.example/b");
    }
    ASSERT_FALSE(std::filesystem::exists(path + "-wal"));  // closed cleanly: no -wal, no -shm

    // The body reports through its return code instead of test assertions: 2 means that opening or
    // reading went wrong, 3 that some write was not refused as expected, 0 that everything held.
    const int code = test::run_on_read_only_folder(dir.path().string(), [&] {
        // Nothing here asks for read-only access; the ordinary constructor has to find out and
        // fall back to it.
        LinkDB db(path);
        if (!db.read_only() || db.fetch_all().size() != 2 || db.counts().total != 2 ||
            db.fetch_filtered("/b").size() != 1)
            return 2;
        // Every write is refused with a message that says why.
        int refused = 0;
        // Counts a write only if it throws with the expected message. A write that succeeds, or
        // fails for another reason, leaves the total below 4; the other reason is printed, since
        // the return code cannot carry it.
        const auto expect_refusal = [&](const auto& write) {
            try {
                write();
            } catch (const DatabaseError& e) {
                if (std::string(e.what()).find("is open read-only") != std::string::npos)
                    ++refused;
                else
                    std::fprintf(stderr, "child: %s\n", e.what());
            }
        };
        expect_refusal([&] { insert(db, "https://shop.example/c", "https://shop.example/c"); });
        expect_refusal([&] { db.mark_queued("https://shop.example/a"); });
        expect_refusal([&] { db.update_visit("https://shop.example/a", true, 200, "text/html"); });
        expect_refusal([&] { db.reset(); });
        return refused == 4 ? 0 : 3;
    });
    // Comes before the check of the code, because this value says that the body could not be tried
    // and not that it failed.
    if (code == test::NO_READ_ONLY_MOUNT)
        GTEST_SKIP() << "no read-only mount can be made here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(query_column(path, "SELECT COUNT(*) FROM links"), std::vector<std::string>{"2"});
}

TEST_F(LinkDBTest, AFailedWriteIsRolledBackAndReleasesTheLock)
{
    LinkDB db(path);
    insert(db, "https://shop.example/a", "https://shop.example/a");
    // Make every insert fail inside its transaction.
    test::exec_sql(path,
                   "CREATE TRIGGER refuse BEFORE INSERT ON links "
                   "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
    // The second round shows that the first failure left no transaction open: the insert must
    // reach the trigger again and fail with the same message, not with one about a transaction.
    for (int i = 0; i < 2; ++i) {
        try {
            insert(db, "https://shop.example/b", "https://shop.example/b");
            FAIL() << "insert succeeded";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("refused by trigger"), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(db.lock().try_lock());
        // A successful try_lock takes the lock, so it is given back before the next write.
        db.lock().unlock();
    }
    // The trigger still refuses every insert, so the check that writing works again uses an
    // update.
    db.mark_queued("https://shop.example/a");  // the writer is usable again
    EXPECT_EQ(db.fetch_all().at(0)["was_queued"].as_int(), 1);
}

TEST_F(LinkDBTest, StoredPagesAreKeptBesideAFailingOneWhichKeepsItsWritesBeforeTheFailure)
{
    LinkDB db(path);
    // The pages need rows of their own first, since a visit is recorded on an existing row and
    // creates none.
    for (const char* page : {"https://shop.example/1", "https://shop.example/2"})
        ASSERT_TRUE(insert(db, page, page));
    test::exec_sql(path,
                   "CREATE TRIGGER refuse BEFORE INSERT ON links WHEN NEW.url LIKE '%boom%' "
                   "BEGIN SELECT RAISE(ABORT, 'boom refused'); END");

    const auto link = [](std::string_view url, bool queued) {
        LinkDB::NewLink l;
        l.url = l.normalized_url = url;
        l.source_url = l.root_url = "https://shop.example/";
        l.link_type = "anchor";
        l.queued = queued;
        return l;
    };
    // PageWrite holds only a pointer to its visit, so both visits must live until store_pages
    // returns.
    const LinkDB::Visit first{"https://shop.example/1", true, 200, "text/html", ""};
    const LinkDB::Visit second{"https://shop.example/2", true, 404, "text/html", ""};
    LinkDB::PageWrite a, b, c;
    a.visit = &first;
    // The second link is the page's own URL, stored already: it must answer 0 and must not become
    // queued, although it asks for that.
    a.links = {link("https://shop.example/a", true), link("https://shop.example/1", true)};
    b.visit = &second;
    // The refused link stands between two good ones, to show that the one before it is kept and
    // the one after it is never written.
    b.links = {link("https://shop.example/b", false), link("https://shop.example/boom", true),
               link("https://shop.example/c", true)};
    c.links = {link("https://shop.example/d", true)};
    // What c's own write and the pages stored before it in the same transaction created; b's
    // rows are not among them, since b is left out of it.
    std::vector<std::int64_t> rows_seen_by_c;
    // The list is cleared on entry so that it holds the answers of one run even if the function is
    // called again.
    c.also = [&](Connection&) {
        rows_seen_by_c.clear();
        for (const char* url : {"https://shop.example/a", "https://shop.example/b",
                                "https://shop.example/d", "https://shop.example/1"})
            rows_seen_by_c.push_back(c.created_row(url));
    };
    // The order matters to c, which expects to see the row that a created. The failure of b is not
    // thrown from here but left in b.error.
    db.store_pages({&a, &b, &c});

    EXPECT_FALSE(a.error);
    EXPECT_FALSE(c.error);
    ASSERT_TRUE(b.error);
    try {
        std::rethrow_exception(b.error);
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("boom refused"), std::string::npos) << e.what();
    }
    // Each answer is the new row's id, 0 when the link was stored already or not written.
    const auto id = [&](const std::string& url) {
        const auto ids = query_column(path, "SELECT id FROM links WHERE url = '" + url + "'");
        return ids.empty() ? std::int64_t{0} : std::stoll(ids.front());
    };
    EXPECT_EQ(a.created, (std::vector<std::int64_t>{id("https://shop.example/a"), 0}));
    // The answers match the links by position: b was stored, boom was refused, and c was not
    // reached.
    EXPECT_EQ(b.created, (std::vector<std::int64_t>{id("https://shop.example/b"), 0, 0}));
    EXPECT_EQ(c.created, (std::vector<std::int64_t>{id("https://shop.example/d")}));
    EXPECT_EQ(rows_seen_by_c, (std::vector<std::int64_t>{id("https://shop.example/a"), 0,
                                                         id("https://shop.example/d"), 0}));
    // Page 2 keeps its visit with status 404 although its links failed, so the visit is written
    // before them. IFNULL is needed because joining a NULL status would make the whole text NULL.
    EXPECT_EQ(
        query_column(path,
                     "SELECT url || ' ' || was_queued || ' ' || was_visited || ' ' || "
                     "IFNULL(status_code, '-') FROM links ORDER BY url"),
        (std::vector<std::string>{"https://shop.example/1 0 1 200",
                                  "https://shop.example/2 0 1 404", "https://shop.example/a 1 0 -",
                                  "https://shop.example/b 0 0 -", "https://shop.example/d 1 0 -"}));
    EXPECT_TRUE(db.lock().try_lock());
    db.lock().unlock();
}

TEST_F(LinkDBTest, BrokenRowsAreTheOnesThePredicateCallsBroken)
{
    // Every kind of visit a row can record, at the edges of the statuses: the SQL condition
    // (LinkGraph::broken_urls, broken_count) and the C++ predicate agree on each.
    LinkDB db(path);
    // Values on both sides of 100, 200, 400 and 600, besides none, zero and a negative one. With
    // two visited flags, two ok flags and three errors, the loops make 2 * 2 * 13 * 3 = 156 rows.
    const std::vector<std::optional<std::int64_t>> statuses{
        std::nullopt, 0, 99, 100, 199, 200, 399, 400, 404, 599, 600, 999, -1};
    const std::vector<std::string> errors{"", std::string(ROBOTS_REFUSAL), "Timeout was reached"};
    std::vector<std::string> broken;
    int n = 0;
    for (const bool visited : {false, true}) {
        for (const bool ok : {false, true}) {
            for (const auto& status : statuses) {
                for (const std::string& error : errors) {
                    const std::string url = "https://shop.example/" + std::to_string(n++);
                    ASSERT_TRUE(insert(db, url, url));
                    // An unvisited row keeps its defaults, while the predicate below is still
                    // given ok, status and error. It must ignore them when visited is false, or it
                    // would call rows broken that the SQL condition passes over.
                    if (visited) {
                        db.update_visit(url, ok, status, "text/html", error);
                    }
                    if (is_broken_visit(visited, ok, status, error)) {
                        broken.push_back(url);
                    }
                }
            }
        }
    }
    // The expected list is in order of insertion, and so the order is checked as well: sorted as
    // text, the URL ending in 10 would come before the one ending in 2.
    EXPECT_EQ(LinkGraph(db).broken_urls(), broken);
    EXPECT_EQ(db.broken_count(), static_cast<std::int64_t>(broken.size()));
    // Spot checks of the definition itself.
    EXPECT_TRUE(is_broken_visit(true, true, 999, ""));
    EXPECT_TRUE(is_broken_visit(true, true, 0, ""));
    // This call and the next differ only in the error text: a fetch without a status is broken
    // when it timed out, but not when robots rules refused it.
    EXPECT_TRUE(is_broken_visit(true, false, std::nullopt, "Timeout was reached"));
    EXPECT_FALSE(is_broken_visit(true, false, std::nullopt, ROBOTS_REFUSAL));
    EXPECT_FALSE(is_broken_visit(true, true, 301, ""));
    EXPECT_FALSE(is_broken_visit(false, false, std::nullopt, ""));
}

}  // namespace
}  // namespace sitelark
