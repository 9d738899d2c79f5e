// sitelark-check and the catalogue it shares with the window and other programs: it deletes
// nothing it was not asked to, crawls only while no other process does, never writes a report
// over the catalogue and changes nothing when it only reports.
#include "CheckChild.h"
#include "catalogue/CrawlLock.h"
#include "catalogue/LinkDB.h"
#include "support/QueryColumn.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace sitelark {
namespace {

using namespace check_test;
using test::exec_sql;
using test::LocalSite;
using test::query_column;
using test::TempDir;
namespace fs = std::filesystem;

// The table name goes into the SQL as it stands, so a caller may append a WHERE clause to it. The
// count comes back as text, hence comparisons such as "4".
std::string count_rows(const std::string& db, const char* table = "links")
{
    return query_column(db, std::string("SELECT COUNT(*) FROM ") + table).at(0);
}

// The exit statuses in these tests: 0 when nothing is broken, 1 when a broken link was found, 2
// when the arguments are refused, and 3 when the catalogue cannot be used as asked.
TEST(CheckCatalogue, ACatalogueThatHoldsLinksIsRefusedUnlessFreshIsAskedFor)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({"/a", "/b"})).page("/a", page({})).page("/b", page({}));
    site.start();
    const std::string db = dir.file("s.db");
    // A new file, and an empty catalogue, are crawled without more ado.
    {
        LinkDB empty(db);
    }
    ASSERT_EQ(run(dir, {"-q", "--db", db, site.url()}).status, 0);
    // Another program adds a row of its own.
    exec_sql(db, "INSERT INTO links (url, normalized_url) VALUES ('mine', 'mine')");
    // Taken after the first crawl, so that any request by the refused run would show as a
    // difference.
    const std::size_t hits = site.total_hits();

    const Finished refused = run(dir, {"--db", db, site.url()});
    EXPECT_EQ(refused.status, 3);
    for (const char* way : {"already holds links", "--fresh", "--resume", "--recheck", "--db"})
        EXPECT_NE(refused.err.find(way), std::string::npos) << way << ": " << refused.err;
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_EQ(site.total_hits(), hits);  // nothing fetched
    // The three links of the site and the foreign row, all still there; the single crawl below
    // shows that the refused run did not record itself either.
    EXPECT_EQ(count_rows(db), "4");
    EXPECT_EQ(count_rows(db, "crawls"), "1");

    // --fresh deletes the links and their history, as the window's Clear Database does.
    const Finished fresh = run(dir, {"-q", "--fresh", "--db", db, site.url()});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(count_rows(db), "3");
    EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM links WHERE url = 'mine'").at(0), "0");
    // The old crawl went with its links and the new one was added; had the history stayed, this
    // would be 2.
    EXPECT_EQ(count_rows(db, "crawls"), "1");
}

// With one worker and 300 ms a page, twelve pages keep a crawl busy for about 3.6 seconds, long
// enough for other processes to run into its lock.
constexpr int SLOW_PAGES = 12;

// A crawl that holds its catalogue for a while: its seed links to pages that answer slowly.
void slow_site(LocalSite& site)
{
    slow_pages(site, SLOW_PAGES, std::chrono::milliseconds(300));
    site.start();
}

// A child process is used because the lock must be seen between processes and must go when its
// holder is killed, with no chance to clean up.
TEST(CheckCatalogue, OneCrawlAtATimeAcrossProcessesUntilTheHolderDies)
{
    TempDir dir;
    LocalSite site;
    slow_site(site);
    const std::string db = dir.file("s.db");
    {
        LinkDB empty(db);
    }
    Child first(dir, {"--workers", "1", "--db", db, site.url()});
    const auto until = Clock::now() + std::chrono::seconds(30);
    // Polls the request count, as the time a process needs to start varies. The 30 seconds are a
    // limit that turns a crawl that never starts into a failed ASSERT and not a hang.
    while (site.total_hits() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(site.total_hits(), 2u);

    TempDir other;  // the refused runs' output
    // These three ways of crawling all write, so each has to be refused. The loop takes args by
    // value because it appends the database to them.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--fresh", site.url()}, {"--resume"}, {"--recheck", "all"}}) {
        args.insert(args.end(), {"--db", db});
        const Finished r = run(other, args);
        EXPECT_EQ(r.status, 3) << args.front() << ": " << r.err;
        EXPECT_NE(r.err.find("is in use: sitelark-check (pid "), std::string::npos) << r.err;
    }
    // Reading goes on meanwhile, and so does the crawl.
    const Finished report = run(other, {"--report-only", "--db", db});
    EXPECT_EQ(report.status, 0) << report.err;

    // Killed, the crawl leaves queued links and no lock: the next start continues it.
    first.signal(SIGKILL);
    // A process ended by a signal is given as 128 plus the signal's number, as shells do: 137 for
    // SIGKILL.
    EXPECT_EQ(first.wait(), 128 + SIGKILL);
    const Finished resumed = run(other, {"-q", "--resume", "--db", db});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    // The resume fetched whatever the killed crawl left behind, so no link remains unvisited.
    EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM links WHERE was_visited = 0").at(0), "0");
}

TEST(CheckCatalogue, TwoResumesAtOnceFetchNothingTwice)
{
    TempDir dir;
    LocalSite site;
    slow_site(site);
    const std::string db = dir.file("s.db");
    {
        // A killed crawl: the seed visited, its pages queued.
        Child crawl(dir, {"--workers", "1", "--db", db, site.url()});
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (site.total_hits() < 2 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        crawl.signal(SIGKILL);
        crawl.wait();
    }
    // Read after the killed crawl has been waited for, so it can send no more requests and a
    // higher count later must come from the first resume.
    const std::size_t before = site.total_hits();
    Child first(dir, {"-q", "--workers", "1", "--resume", "--db", db});
    const auto until = Clock::now() + std::chrono::seconds(30);
    // The second resume must not start before the first is at work, or it could take the lock
    // itself and the roles would be swapped.
    while (site.total_hits() == before && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(site.total_hits(), before);  // the first resume is fetching

    TempDir second_dir;
    const Finished second = run(second_dir, {"-q", "--resume", "--db", db});
    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_NE(second.err.find("is in use: sitelark-check (pid "), std::string::npos) << second.err;
    EXPECT_EQ(first.wait(), 0) << first.err();
    // Each page once by the first resume, and at most once before by the killed crawl.
    for (int i = 0; i < SLOW_PAGES; ++i)
        EXPECT_LE(site.hits("/p" + std::to_string(i)), 2u) << i;
    EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM links WHERE was_visited = 0").at(0), "0");
}

TEST(CheckCatalogue, AReportIsNeverWrittenOverTheCatalogue)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({}));
    site.start();
    // The catalogue bears a report's extension, so a check of the extension alone would let its
    // own path through.
    const std::string db = dir.file("cat.html");
    {
        LinkDB made(db);
    }
    fs::create_symlink(db, dir.file("link.json"));
    // A hard link is a second name for the same file with nothing to resolve, so comparing paths
    // is not enough to recognise it.
    fs::create_hard_link(db, dir.file("hard.md"));
    fs::create_directory(dir.file("folder.csv"));
    const std::vector<std::pair<std::string, std::string>> cases{
        {db, "is the catalogue"},
        {dir.file("link.json"), "is the catalogue"},
        {dir.file("hard.md"), "is the catalogue"},
        {dir.file("folder.csv"), "is not a regular file"},
    };
    const auto size = fs::file_size(db);
    for (const auto& [report, says] : cases) {
        const Finished r = run(dir, {"--db", db, "--report", report, site.url()});
        EXPECT_EQ(r.status, 2) << report << ": " << r.err;
        // The message repeats the path as it was given, so the link's name is shown and not the
        // file it leads to.
        EXPECT_NE(r.err.find("--report: " + report + " " + says), std::string::npos) << r.err;
    }
    // Also when the catalogue does not exist yet, whatever the extensions.
    const Finished fresh =
        run(dir, {"--db", dir.file("new.md"), "--report", dir.file("new.md"), "--report-only"});
    EXPECT_EQ(fresh.status, 2) << fresh.err;
    EXPECT_EQ(site.total_hits(), 0u);  // refused before anything was crawled
    EXPECT_EQ(fs::file_size(db), size);
    // The table argument carries a WHERE clause here: the links table is still in the file, so it
    // was not overwritten.
    EXPECT_EQ(count_rows(db, "sqlite_master WHERE name = 'links'"), "1");
    // The symlink is still one: it was not replaced by a regular file of the same name.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.json")));
}

TEST(CheckCatalogue, ReportOnlyChangesNothingAndRefusesWhatIsNoCatalogue)
{
    TempDir dir;
    const std::string other = dir.file("other.db");
    exec_sql(other, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
    const std::string empty = dir.file("empty.db");
    // SQLite takes a file of zero bytes for an empty database, so this case opens without an error
    // and must be told apart by its lack of tables.
    std::ofstream(empty).close();
    const std::string text = dir.file("text.db");
    std::ofstream(text) << "plain text, no database\n";
    for (const std::string& db : {other, empty, text}) {
        const Finished r = run(dir, {"--report-only", "--db", db});
        EXPECT_EQ(r.status, 3) << db << ": " << r.err;
        EXPECT_NE(r.err.find("is not a Sitelark catalogue"), std::string::npos) << r.err;
    }
    EXPECT_EQ(query_column(other, "SELECT name FROM sqlite_master"),
              std::vector<std::string>{"notes"});
    // SQLite records WAL mode in the database file, so "delete" shows that the report did not
    // switch it.
    EXPECT_EQ(query_column(other, "PRAGMA journal_mode").at(0), "delete");
    EXPECT_EQ(fs::file_size(empty), 0u);

    // A catalogue written before the crawl history: reported from its links, saying what is
    // not known, and left as it was.
    const std::string old = dir.file("old.db");
    {
        LinkDB db(old);
        // The seed has no source, and the second link names the seed as its source. Comparing with
        // a std::string compares the text; two char pointers would compare addresses.
        for (const char* url : {"https://site.test/", "https://site.test/gone"})
            db.insert_link(url, url,
                           url == std::string("https://site.test/") ? "" : "https://site.test/",
                           "https://site.test/", "site.test", "https", "/", "", "",
                           url == std::string("https://site.test/") ? "seed" : "anchor", true, 0);
        db.update_visit("https://site.test/", true, 200, "text/html");
        db.update_visit("https://site.test/gone", true, 404, "text/html");
    }
    // The block above has closed its connection, which matters because SQLite can leave WAL mode
    // only while no other connection has the database open.
    exec_sql(old,
             "DROP TABLE link_refs; DROP TABLE visits; DROP TABLE anchors; DROP TABLE crawls; "
             "PRAGMA journal_mode = DELETE");
    const auto schema = query_column(old, "SELECT name FROM sqlite_master ORDER BY name");
    const Finished r = run(dir, {"--report-only", "--db", old, "--report", dir.file("old.json")});
    // The 404 gives status 1 as in a normal check; the lack of history is a note and not an error.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("404 Not Found  https://site.test/gone"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("linked from https://site.test/"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note: The catalogue records no crawl history"), std::string::npos)
        << r.out;
    const auto doc = nlohmann::json::parse(read_file(dir.file("old.json")));
    ASSERT_EQ(doc["notes"].size(), 1u);
    // No missing history table was added by the report.
    EXPECT_EQ(query_column(old, "SELECT name FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(query_column(old, "PRAGMA journal_mode").at(0), "delete");
}

// Reading a WAL database normally needs a -shm file beside it. Closing the last connection removes
// that file, and this folder does not let another user create a new one.
TEST(CheckCatalogue, AWalCatalogueInAFolderThisUserMayNotWriteIsReportedNotCrawled)
{
    TempDir dir;
    TempDir out;  // where the runs' output goes: anyone may write it
    const std::string db = dir.file("s.db");
    {
        LinkDB made(db);
        made.insert_link("https://site.test/", "https://site.test/", "", "https://site.test/",
                         "site.test", "https", "/", "", "", "seed", true, 0);
        made.update_visit("https://site.test/", true, 200, "text/html");
    }
    ::chmod(dir.path().c_str(), 0555);
    ::chmod(out.path().c_str(), 0777);
    // The lambda folds its checks into a return code and prints both runs' errors, so a plain 1
    // can be traced. It gives 0 only if the report works and shows the one 2xx link, and the
    // resume is refused as read-only.
    const int code = test::run_as_stranger([&] {
        const Finished report = run(out, {"--report-only", "--db", db});
        const Finished crawl = run(out, {"--resume", "--db", db});
        std::fprintf(stderr, "%s%s", report.err.c_str(), crawl.err.c_str());
        return report.status == 0 && report.out.find("2xx 1") != std::string::npos &&
                       crawl.status == 3 && crawl.err.find("is read-only") != std::string::npos
                   ? 0
                   : 1;
    });
    ::chmod(dir.path().c_str(), 0700);
    // The skip leaves the test at once, so it comes after the folder's permissions have been given
    // back.
    if (code == test::NO_READ_ONLY_MOUNT)
        GTEST_SKIP() << "no user namespace can be made here";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(query_column(db, "SELECT COUNT(*) FROM links").at(0), "1");
}

TEST(CheckCatalogue, AWaitForAnotherProgramsLockIsSaidAtOnce)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({}));
    site.start();
    const std::string db = dir.file("s.db");
    {
        LinkDB empty(db);
    }
    test::OtherConnection other(db);
    // Holds SQLite's own write lock, as any other program could, and not the lock that crawls take
    // against each other.
    other.exec("BEGIN EXCLUSIVE");
    // Started as a child because a call that waits for the end would block here: the lock is
    // released further down in this same test.
    Child check(dir, {"--db", db, site.url()});
    const std::string said =
        "sitelark-check: waiting for " + db + ": another program holds its lock\n";
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Reads the child's errors while it is still waiting, which shows that the message is not held
    // back until the wait is over.
    while (check.err().find(said) == std::string::npos && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(check.err().find(said), std::string::npos) << check.err();
    // The wait goes on: once the lock is given back, the check runs.
    other.exec("COMMIT");
    other.close();
    // Status 0 means that the check took up its work after the wait and did not give up on the
    // lock.
    EXPECT_EQ(check.wait(), 0) << check.err();
}

}  // namespace
}  // namespace sitelark
