// sitelark-check run as a child process, as a script or a CI job runs it.
#include "CheckChild.h"
#include "catalogue/Connection.h"
#include "catalogue/LinkDB.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

// Each case has one mistake and must exit with 2, name the flag or value on stderr and leave
// stdout empty, so a script that reads stdout never takes an error for a result.
TEST(CheckUsage, BadFlagsExit2NamingTheFlag)
{
    TempDir dir;
    // A well-formed URL, so that the flag beside it is the only thing wrong.
    const std::string url = "http://127.0.0.1:1/";
    // The numbers probe limits: 0 and 1001 lie outside the range of workers, and `nan`, `inf` and
    // `1e-300` are valid floating-point text but unusable as a rate. A line break in --user-agent
    // would begin a new header line. `robot` differs from the accepted `robots` by one letter. The
    // last case has no argument at all.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--workers", "0", url}, "--workers"},
        {{"--workers", "many", url}, "--workers"},
        {{"--workers", "1001", url}, "--workers"},
        {{"--external", "sideways", url}, "--external"},
        {{"--robots", "maybe", url}, "--robots"},
        {{"--fail-on", "4xx,teapot", url}, "--fail-on"},
        {{"--rate", "-1", url}, "--rate"},
        {{"--rate", "nan", url}, "--rate"},
        {{"--rate", "inf", url}, "--rate"},
        {{"--rate", "1e-300", url}, "--rate"},
        {{"--timeout", "nan", url}, "--timeout"},
        {{"--timeout", "inf", url}, "--timeout"},
        {{"--db", "", url}, "--db"},
        {{"--fail-on", "robot", url}, "--fail-on"},
        {{"--include", "(unclosed", url}, "--include"},
        {{"--user-agent", "x\r\nX-Evil: 1", url}, "--user-agent"},
        {{"--user-agent", "x\nX-Evil: 1", url}, "--user-agent"},
        {{"--report", "out.txt", url}, "--report"},
        {{"--recheck", "some"}, "--recheck"},
        {{"--resume", "--report-only"}, "--resume"},
        {{"--fresh", "--resume"}, "--fresh"},
        {{"--fresh", "--report-only"}, "--fresh"},
        {{"--bogus", url}, "--bogus"},
        {{url, "http://127.0.0.1:2/"}, "http://127.0.0.1:2/"},
        {{}, "URL"},
    };
    for (const auto& [args, named] : cases) {
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, 2) << named;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // Help that was asked for is a success and goes to stdout, unlike the usage errors above.
    const Finished help = run(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    EXPECT_NE(help.out.find("--fail-on"), std::string::npos);
}

// A first, successful check leaves a catalogue. Every refused run is then pointed at it and must
// leave the catalogue, the report files and the site's request count as they were.
TEST(CheckUsage, RefusedSeedsAndUnwritableReportsExitThreeBeforeAnyRequest)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({}));
    site.start();
    std::filesystem::create_directory(dir.file("folder"));
    {
        // "file" stands where a report path needs a folder, and "kept.json" is an earlier report
        // whose content must survive.
        std::ofstream(dir.file("file")) << "a file, not a folder";
        std::ofstream(dir.file("kept.json")) << "kept";
    }
    const std::string db = dir.file("s.db");
    // The catalogue a refused check must leave as it is.
    ASSERT_EQ(run(dir, {"--quiet", "--db", db, site.url()}).status, 0);
    // Taken after the first check, so an equal count later means that the refused run sent
    // nothing.
    const std::size_t hits = site.total_hits();
    const std::string netloc = "127.0.0.1:" + std::to_string(site.port());
    struct Case {
        std::vector<std::string> args;
        std::string named;
        // The usual status; only the case that names a folder as its report overrides it.
        int status = 3;
    };
    // The last case lists two reports that can be written before one that cannot. It shows that
    // all paths are tried before the crawl without emptying the first or leaving a new file behind
    // for the second.
    const std::vector<Case> cases{
        {{netloc + "/"}, "expected an http:// or https:// URL"},
        {{"ftp://" + netloc + "/"}, "expected an http:// or https:// URL"},
        {{"http://127.0.0.1:0/"}, "port 0 is not between 1 and 65535"},
        {{"http://127.0.0.1:99999/"}, "port 99999 is not between 1 and 65535"},
        {{"--report", dir.file("no/folder/r.html"), site.url()}, dir.file("no/folder/r.html")},
        {{"--report", dir.file("file/r.md"), site.url()}, dir.file("file/r.md")},
        // What is no regular file is a bad value on the command line.
        {{"--report", dir.file("folder.json"), site.url()}, "folder.json", 2},
        {{"--report", dir.file("kept.json"), "--report", dir.file("folder/new.csv"), "--report",
          dir.file("no/r.xml"), site.url()},
         dir.file("no/r.xml")},
    };
    // A folder whose name ends in .json, so it passes the check of the extension and is refused
    // for what it is. It has to exist before the loop runs.
    std::filesystem::create_directory(dir.file("folder.json"));
    // Copies, since the catalogue flags are put in front of `args` and the cases are const.
    for (auto [args, named, status] : cases) {
        args.insert(args.begin(), {"--db", db});
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, status) << testing::PrintToString(args) << r.err;
        EXPECT_TRUE(r.err.starts_with("sitelark-check: ")) << r.err;
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
        EXPECT_EQ(site.total_hits(), hits) << testing::PrintToString(args);
    }
    // Nothing written, nothing emptied: the report that existed, the one that did not, and
    // the catalogue of the earlier check.
    EXPECT_EQ(read_file(dir.file("kept.json")), "kept");
    // new.csv would be here if trying the path had left it behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    // One row, the seed of the first check: the catalogue was neither emptied nor given the
    // refused seeds.
    EXPECT_EQ(LinkDB(db).counts().total, 1);
}

TEST(CheckUsage, ExitThreeWhenTheCheckCannotRun)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({}));
    site.start();
    // In order: a catalogue in a folder that does not exist, a seed that is no URL, a report from
    // a catalogue that was never made, and a report into a missing folder.
    const std::vector<std::vector<std::string>> cases{
        {"--db", dir.file("no/such/folder/s.db"), site.url()},
        {"--db", dir.file("s.db"), "not a url"},
        {"--report-only", "--db", dir.file("absent.db")},
        {"--db", dir.file("s.db"), "--report", dir.file("no/folder/r.html"), site.url()},
    };
    for (const auto& args : cases) {
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, 3) << args.front() << " " << args.back() << ": " << r.err;
        // The prefix tells whose message it is in the mixed log of a larger job.
        EXPECT_TRUE(r.err.starts_with("sitelark-check: ")) << r.err;
    }
    // Looking for a catalogue to report on must not create an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db")));
}

TEST(CheckSite, CleanSiteExitsZeroWithoutProgressWhenNotATerminal)
{
    TempDir dir;
    LocalSite site;
    // Three pages in a chain, with a link from /a.html back to the seed. The count of three below
    // shows that the cycle does not make the seed count twice.
    site.page("/", page({"/a.html"})).page("/a.html", page({"/", "/b.html"}));
    site.page("/b.html", page({}));
    site.start();
    const Finished r =
        run(dir, {"--db", dir.file("s.db"), "--report", dir.file("r.json"), site.url()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Child sends stderr to a file, so the program sees no terminal and draws no progress line.
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress line, not a byte of it
    EXPECT_NE(r.out.find("2xx 3, 3xx 0, 4xx 0, 5xx 0, failed 0"), std::string::npos) << r.out;
    const auto doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    EXPECT_EQ(doc["status_counts"]["2xx"], 3);
    EXPECT_TRUE(doc["broken_links"].empty());

    // --quiet: nothing at all on a success.
    const Finished quiet = run(dir, {"--quiet", "--fresh", "--db", dir.file("s.db"), site.url()});
    // --quiet concerns what is printed; the status still carries the verdict.
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.out.empty() && quiet.err.empty()) << quiet.out << quiet.err;
}

// One site with a 404, a 500 and a missing anchor is checked under several --fail-on values, first
// for the exit status and the JUnit report, then once for the counts that all formats must share.
TEST(CheckSite, BrokenSiteExitStatusFollowsFailOn)
{
    TempDir dir;
    LocalSite site;
    // /a.html links to /missing three times, once plainly and twice with a fragment, and to /error
    // once. /b.html declares only `here`, so `#nowhere` is a missing anchor. Together: two broken
    // targets, three pairs of target and linking page, one missing anchor.
    site.page("/", page({"/a.html", "/missing"}))
        .page("/a.html",
              page({"/missing", "/error", "/missing#one", "/missing#two", "/b.html#nowhere"}));
    site.page("/b.html", "<p id=\"here\">b</p>");
    site.page("/error", "oops", "text/plain", 500);
    site.start();
    // No host here fails to answer, so `failed` alone counts nothing and gives 0. The last case
    // shows that repeated flags add up: if the final `failed` replaced the `4xx`, it would give 0
    // as well.
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{}, 1},
        {{"--fail-on", "failed"}, 0},
        {{"--fail-on", "5xx"}, 1},
        {{"--fail-on", "anchors"}, 1},
        {{"--fail-on", "4xx", "--fail-on", "failed"}, 1},
    };
    // With --quiet nothing is printed, and the status is the same. The JUnit report fails
    // exactly what the exit status counts.
    for (const bool quiet : {false, true}) {
        // `args` is copied for each round because the flags of the run are added to it.
        for (auto [args, status] : cases) {
            const std::string xml = dir.file("fail-on.xml");
            // The report of the case before must not be there to be read in place of this one's.
            std::filesystem::remove(xml);
            args.insert(args.end(), {"--fresh", "--db", dir.file("s.db"), site.url()});
            if (quiet) {
                args.insert(args.begin(), "--quiet");
            } else {
                args.insert(args.begin(), {"--report", xml});
            }
            const Finished r = run(dir, args);
            EXPECT_EQ(r.status, status)
                << (quiet ? "quiet " : "") << testing::PrintToString(args) << r.err;
            // Output is empty exactly when the run is quiet, failing or not.
            EXPECT_EQ(r.out.empty(), quiet) << r.out;
            // A quiet run is given no --report, so there is no JUnit file to look at.
            if (quiet) {
                continue;
            }
            const std::string junit = read_file(xml);
            // True when the suite named after the seed is there and no count says zero failures.
            // Under `--fail-on failed` the text `failures="0"` occurs, so the left side is false,
            // matching a status of 0.
            EXPECT_EQ(junit.find("<testsuite name=\"" + site.url() + "\" tests=\"") !=
                              std::string::npos &&
                          junit.find("failures=\"0\"") == std::string::npos,
                      status == 1)
                << testing::PrintToString(args) << junit;
            // The missing anchor is a JUnit failure only when `anchors` was asked for.
            const bool anchors = std::find(args.begin(), args.end(), "anchors") != args.end();
            EXPECT_EQ(junit.find("<failure type=\"anchors\"") != std::string::npos, anchors)
                << junit;
            // A 4xx failure is expected for the default and for `4xx` with `failed`. The other
            // three cases leave the 404 uncounted: `failed` has status 0, and `anchors` and `5xx`
            // fail for another reason.
            EXPECT_EQ(
                junit.find("<failure type=\"4xx\"") != std::string::npos,
                status == 1 && !anchors && std::find(args.begin(), args.end(), "5xx") == args.end())
                << junit;
        }
    }

    const std::vector<std::string> formats{"html", "md", "csv", "json", "xml"};
    std::vector<std::string> args{"--fresh", "--db", dir.file("s.db"), site.url()};
    for (const std::string& f : formats) {
        // All five formats are written by a single run, so their numbers describe the same crawl.
        args.insert(args.end(), {"--report", dir.file("report." + f)});
    }
    const Finished r = run(dir, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("404 Not Found  " + site.url("/missing")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("500 Internal Server Error  " + site.url("/error")), std::string::npos);
    // Each linking page once, with how often it links there.
    EXPECT_NE(r.out.find("linked from " + site.url("/a.html") + " (anchor, 3 links)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("linked from " + site.url("/") + " (anchor)\n"), std::string::npos);
    EXPECT_NE(
        read_file(dir.file("report.md")).find("| " + site.url("/a.html") + " | anchor, 3 links |"),
        std::string::npos)
        << read_file(dir.file("report.md"));
    for (const std::string& f : formats) {
        // The broken URL has to appear in the same spelling in every format.
        EXPECT_NE(read_file(dir.file("report." + f)).find(site.url("/missing")), std::string::npos)
            << f;
    }
    const auto doc = nlohmann::json::parse(read_file(dir.file("report.json")));
    EXPECT_EQ(doc["status_counts"]["4xx"], 1);
    EXPECT_EQ(doc["status_counts"]["5xx"], 1);
    EXPECT_EQ(doc["broken_links"].size(), 2u);
    // One set of counts in every format: two broken targets, three (target, linking page)
    // pairs (/a.html's three links to /missing are one), what fails the check.
    const auto& summary = doc["summary"];
    EXPECT_EQ(summary["broken_links"], 2);
    EXPECT_EQ(summary["linking_pages"], 3);
    EXPECT_EQ(summary["failures"], 2);
    EXPECT_NE(r.out.find("Broken links (2):"), std::string::npos);
    // No --fail-on was given, so the line also pins down the default classes. The missing anchor
    // is not among the two counted.
    EXPECT_NE(r.out.find("failing the check: 2 (--fail-on 4xx,5xx,failed,other)"),
              std::string::npos);
    EXPECT_NE(read_file(dir.file("report.md")).find("### Broken links (2)"), std::string::npos);
    EXPECT_NE(read_file(dir.file("report.md")).find("| Failing the check | 2 "), std::string::npos);
    const std::string html = read_file(dir.file("report.html"));
    EXPECT_NE(html.find("<h2 id=\"broken\">Broken links (2)</h2>"), std::string::npos);
    EXPECT_NE(html.find("Failing the check: 2"), std::string::npos);
    const std::string csv = read_file(dir.file("report.csv"));
    // The header and one row for each pair: /missing from /, /missing from /a.html, /error from
    // /a.html.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 3) << csv;
    // The row of the three links: the kind, how often, and the two fragments joined by a blank.
    // The link without a fragment adds nothing to that last field.
    EXPECT_NE(csv.find("," + site.url("/a.html") + ",anchor,3,one two\r\n"), std::string::npos)
        << csv;
    EXPECT_NE(read_file(dir.file("report.xml")).find("failures=\"2\""), std::string::npos);

    // The catalogue the crawl left is reported again without crawling.
    const std::size_t hits = site.total_hits();
    // The verdict is worked out from the stored rows, so it is 1 again although the request count
    // stays the same.
    const Finished again = run(dir, {"--report-only", "--db", dir.file("s.db")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(site.total_hits(), hits);
    EXPECT_NE(again.out.find(site.url("/missing")), std::string::npos);
}

// Logins enter in three ways: in the seed, in redirect targets of two servers and in an --exclude
// pattern. Every output is then searched for the passwords, and the masked URLs are looked for
// too, so that leaving the URLs out altogether would not pass.
TEST(CheckSite, PasswordsReachNeitherTheCatalogueNorTheReportsNorTheSummary)
{
    TempDir dir;
    LocalSite site;
    LocalSite other;
    // Appended to a user and password, this makes a URL with a login for the first server.
    const std::string at = "@" + site.netloc();
    site.page("/", page({"/a.html", "/moved", "/fine", other.url("/trap")}));
    site.page("/a.html", page({}));
    // Redirects that name a login in their target, to a missing page and to a page.
    site.redirect("/moved", "http://alice:S3cret" + at + "/gone");
    site.redirect("/fine", "http://alice:S3cret" + at + "/a.html");
    // A server that sends the crawler to another of its users, with that user's password.
    other.redirect("/trap", "http://bob:Pw0ned@" + other.netloc() + "/nobody");
    site.start();
    other.start();
    // The pattern is part of the crawl's settings, which the catalogue and the report keep, so a
    // password in it has to be masked there as well.
    std::vector<std::string> args{"--db", dir.file("s.db"), "--warn-redirects", "--exclude",
                                  "https?://carol:Xyzzy1@127\\.0\\.0\\.9/"};
    for (const char* format : {"html", "md", "csv", "json", "xml"}) {
        args.insert(args.end(), {"--report", dir.file(std::string("report.") + format)});
    }
    args.push_back("http://alice:S3cret" + at + "/");
    const Finished r = run(dir, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    // The masked form keeps the user's name and replaces the password by four asterisks, whatever
    // its length.
    const std::string alice = "http://alice:****" + at;
    EXPECT_NE(r.out.find(alice + "/fine -> " + alice + "/a.html"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(alice + "/moved -> " + alice + "/gone"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(other.url("/trap") + " -> http://bob:****@" + other.netloc() + "/nobody"),
              std::string::npos)
        << r.out;
    std::map<std::string, std::string> seen{{"stdout", r.out}, {"stderr", r.err}};
    // Takes every file of the folder instead of a fixed list, so files that the database may keep
    // beside the catalogue are searched too.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        seen[entry.path().filename().string()] = read_file(entry.path().string());
    }
    // Without these two the search could pass because the files were never written.
    EXPECT_TRUE(seen.contains("s.db"));
    EXPECT_TRUE(seen.contains("report.xml"));
    // `text` is a copy, so the lower-casing leaves `seen` as it was for the checks that follow.
    for (auto [name, text] : seen) {
        for (char& c : text) {
            // The cast to unsigned char is needed because tolower() is undefined for negative
            // values, which bytes of a binary catalogue can give where char is signed. Lower case
            // finds a password whatever was done to its letters.
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (const char* secret : {"s3cret", "pw0ned", "xyzzy1"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << name << " holds " << secret;
        }
    }
    for (const char* format : {"html", "csv", "json"}) {
        const std::string& text = seen[std::string("report.") + format];
        EXPECT_NE(text.find(alice + "/gone"), std::string::npos) << format;
        EXPECT_NE(text.find("http://bob:****@" + other.netloc() + "/nobody"), std::string::npos)
            << format;
    }
    // Markdown is looked at separately since an asterisk is escaped with a backslash there.
    EXPECT_NE(seen["report.md"].find("alice:\\*\\*\\*\\*" + at + "/gone"), std::string::npos);
}

TEST(CheckSite, AStatusOutside100To399IsBrokenEverywhereAndARobotsRuleNowhere)
{
    // A 999 (as some sites answer robots) is broken: listed with its status, counted by the
    // exit status (--fail-on other) and fetched again by --recheck broken; a URL that robots.txt
    // disallows is none of these.
    TempDir dir;
    LocalSite site;
    site.page("/", page({"/denied", "/private/x", "/a.html"})).page("/a.html", page({}));
    // 999 is no registered status and has no reason phrase, so the summary below shows the bare
    // number before the URL.
    site.page("/denied", "no", "text/plain", 999).page("/private/x", page({}));
    site.page("/robots.txt", "User-agent: *\nDisallow: /private\n", "text/plain");
    site.start();
    const std::string db = dir.file("s.db");
    const Finished r = run(dir, {"--db", db, "--report", dir.file("r.json"), "--report",
                                 dir.file("r.md"), site.url()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Broken links (1):\n  999  " + site.url("/denied")), std::string::npos)
        << r.out;
    // The two URLs are counted in different classes: /denied under `other`, /private/x as
    // disallowed.
    EXPECT_NE(r.out.find("failed 0, other 1, disallowed by robots.txt 1"), std::string::npos)
        << r.out;
    const auto doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    ASSERT_EQ(doc["broken_links"].size(), 1u);
    EXPECT_EQ(doc["broken_links"][0]["status"], 999);
    EXPECT_EQ(doc["status_counts"]["other"], 1);
    EXPECT_NE(read_file(dir.file("r.md")).find("| failed | other | robots.txt |"),
              std::string::npos);
    // The catalogue's own count agrees with the report: the disallowed URL has a row but is not
    // broken.
    EXPECT_EQ(LinkDB(db).broken_count(), 1);
    // With `other` left out of --fail-on nothing counts, so the same site passes. This is the
    // second full crawl, which the hit counts at the end rely on.
    EXPECT_EQ(run(dir, {"--fresh", "--fail-on", "4xx,5xx,failed", "--db", db, site.url()}).status,
              0);
    // --report-only applies its own --fail-on to the stored rows, so the catalogue of a passing
    // run can still fail.
    EXPECT_EQ(run(dir, {"--fail-on", "other", "--report-only", "--db", db}).status, 1);

    // Taken after both crawls, so the one more request expected below is the re-check's.
    const std::size_t denied = site.hits("/denied");
    // No seed is given; the catalogue says what is to be fetched again.
    const Finished again = run(dir, {"--recheck", "broken", "--quiet", "--db", db});
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_EQ(site.hits("/denied"), denied + 1);
    EXPECT_EQ(site.hits("/private/x"), 0u);
    EXPECT_EQ(site.hits("/a.html"), 2u);  // once by each of the two crawls, not by the re-check
}

TEST(CheckSite, UnreachableHostsFailWithTheConnectionFailureNotARobotsRule)
{
    TempDir dir;
    LocalSite site;
    const std::string closed = "http://127.0.0.1:1/";  // a port nothing listens on
    site.page("/", page({closed + "page"}));
    site.start();
    // The seed itself unreachable, and a link to a host that cannot be reached.
    for (const std::string& seed : {closed, site.url()}) {
        const Finished r = run(dir, {"--fresh", "--db", dir.file("s.db"), "--report",
                                     dir.file("r.json"), "--report", dir.file("r.xml"), seed});
        EXPECT_EQ(r.status, 1) << seed << r.err;
        EXPECT_EQ(r.out.find("robots"), std::string::npos) << r.out;
        nlohmann::json doc = nlohmann::json::parse(read_file(dir.file("r.json")));
        // An unreachable seed is part of the site being checked and is listed as broken. Seen from
        // the local site the same address is another host, so it is listed with the external
        // failures.
        auto& failed = seed == closed ? doc["broken_links"] : doc["failed_external_links"];
        ASSERT_EQ(failed.size(), 1u) << doc.dump(2);
        // No answer came, so there is no status: null and not 0.
        EXPECT_TRUE(failed[0]["status"].is_null());
        const std::string reason = failed[0]["reason"];
        // The first letter is left out so that both "Connection" and "connect" match.
        EXPECT_NE(reason.find("onnect"), std::string::npos) << reason;
        // The summary must give the same reason as the JSON report, in front of the same URL.
        EXPECT_NE(r.out.find(reason + "  " + failed[0]["url"].get<std::string>()),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(doc["status_counts"]["failed"], 1);
        EXPECT_EQ(doc["status_counts"]["disallowed_by_robots"], 0);
    }
}

TEST(CheckSite, ASiteWhoseRobotsTxtAnswersAServerErrorFails)
{
    // Nothing of it is fetched (robots.txt is unreachable), and that is a failure, not a site
    // that merely disallows its pages.
    TempDir dir;
    LocalSite site;
    site.page("/", page({})).page("/robots.txt", "down", "text/plain", 503);
    site.start();
    const Finished r = run(dir, {"--db", dir.file("s.db"), site.url()});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The page itself would answer 200, but it is not requested while the rules for the site are
    // unknown.
    EXPECT_EQ(site.hits("/"), 0u);
    EXPECT_NE(r.out.find("Server error: robots.txt answered 503"), std::string::npos) << r.out;
    // The seed is counted as failed, which the default --fail-on includes; that is where the
    // status of 1 comes from.
    EXPECT_NE(r.out.find("failed 1, not checked 0"), std::string::npos) << r.out;
}

// Two of the four URLs are disallowed. The test follows them through the summary, the five reports
// and the catalogue, then checks that `--fail-on robots` turns the same finding into a failure.
TEST(CheckSite, RobotsDisallowedUrlsAreAClassOfTheirOwnNotBroken)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({"/a.html", "/private/x", "/private/y"})).page("/a.html", page({}));
    site.page("/private/x", page({})).page("/private/y", page({}));
    site.page("/robots.txt", "User-agent: *\nDisallow: /private\n", "text/plain");
    site.start();
    std::vector<std::string> args{"--db", dir.file("s.db"), site.url()};
    const std::vector<std::string> formats{"html", "md", "csv", "json", "xml"};
    for (const std::string& f : formats) {
        args.insert(args.end(), {"--report", dir.file("report." + f)});
    }
    const Finished r = run(dir, args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The pages exist and would answer, so zero requests can only come from the rule being
    // followed.
    EXPECT_EQ(site.hits("/private/x") + site.hits("/private/y"), 0u);
    EXPECT_NE(r.out.find("failed 0, disallowed by robots.txt 2, not checked 0"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Broken links"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  failing the check: 0 (--fail-on 4xx,5xx,failed,other)\n"),
              std::string::npos)
        << r.out;

    nlohmann::json doc = nlohmann::json::parse(read_file(dir.file("report.json")));
    EXPECT_EQ(doc["status_counts"]["failed"], 0);
    EXPECT_EQ(doc["status_counts"]["disallowed_by_robots"], 2);
    EXPECT_TRUE(doc["broken_links"].empty());
    // An array of plain URLs in this order, unlike the broken links, which are objects.
    EXPECT_EQ(doc["disallowed_by_robots"],
              nlohmann::json::array({site.url("/private/x"), site.url("/private/y")}));
    const std::string html = read_file(dir.file("report.html"));
    EXPECT_NE(html.find("Disallowed by robots.txt, not checked (2)"), std::string::npos);
    EXPECT_NE(html.find(site.url("/private/y")), std::string::npos);
    EXPECT_NE(read_file(dir.file("report.md")).find("Disallowed by robots.txt, not checked (2)"),
              std::string::npos);
    const std::string junit = read_file(dir.file("report.xml"));
    // In JUnit they are skipped tests and not failures, so a CI job shows them without turning
    // red.
    EXPECT_NE(junit.find("failures=\"0\" errors=\"0\" skipped=\"2\""), std::string::npos) << junit;
    EXPECT_NE(junit.find("<skipped message=\"Disallowed by robots.txt: not checked\"/>"),
              std::string::npos);
    // The CSV lists broken links: none.
    EXPECT_EQ(read_file(dir.file("report.csv")).find("private"), std::string::npos);
    {
        // The crawl history records them too, so that a later visit's verdict stands.
        Connection c(dir.file("s.db"));
        // The connection has a block of its own so that it is closed before the next run starts
        // the catalogue afresh.
        Statement& count = c.cached(
            "SELECT COUNT(*) FROM visits WHERE ok = 0 AND error_text = 'Disallowed by robots.txt'");
        ASSERT_TRUE(count.step());
        EXPECT_EQ(count.column_int(0), 2);
        // Ends the query once its row has been read, so that no open read is left on the database.
        count.reset();
    }

    // Asked for, they fail the check; the catalogue keeps the engine's text for them.
    EXPECT_EQ(run(dir, {"--fresh", "--fail-on", "4xx,robots", "--db", dir.file("s.db"), site.url()})
                  .status,
              1);
    // Even when the class fails the check, the stored text stays what it was in the first run;
    // --fail-on changes the verdict, not the rows.
    for (const LinkRow& row : LinkDB(dir.file("s.db")).fetch_all()) {
        if (row[Column::url].as_text().find("/private/") != std::string::npos) {
            EXPECT_EQ(row[Column::error_text].as_text(), "Disallowed by robots.txt");
        }
    }
}

// The site is too large for either budget, so both runs must end early with 4 and say which flag
// did it. Afterwards a broken link is shown to outrank the cut, and a budget that is not used up
// to leave no trace.
TEST(CheckSite, ACrawlCutShortByABudgetSaysSoAndExitsFour)
{
    TempDir dir;
    LocalSite site;
    // Twelve pages of 400 ms take one worker about 4.8 seconds, well beyond the limit of one
    // second. With the seed they are 13 URLs, more than the four that --max-urls allows.
    const std::vector<std::string> pages = slow_pages(site, 12, std::chrono::milliseconds(400));
    // /missing comes before the slow pages, so a single worker finds it before the time is up.
    std::vector<std::string> broken_links{"/missing"};
    broken_links.insert(broken_links.end(), pages.begin(), pages.end());
    site.page("/broken.html", page(broken_links));
    site.start();
    struct Case {
        std::vector<std::string> args;
        std::string flag;
    };
    for (const Case& c : {Case{{"--max-urls", "4"}, "--max-urls"},
                          Case{{"--time-limit", "1", "--workers", "1"}, "--time-limit"}}) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--fresh", "--db", dir.file("s.db"), "--report",
                                 dir.file("r.json"), "--report", dir.file("r.md"), site.url()});
        const Finished r = run(dir, args);
        // 4 means incomplete and is kept apart from 1: nothing that was checked is broken.
        EXPECT_EQ(r.status, 4) << c.flag << r.out << r.err;
        EXPECT_NE(r.out.find("Cut short by " + c.flag + ": "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" URLs not checked."), std::string::npos) << r.out;
        nlohmann::json doc = nlohmann::json::parse(read_file(dir.file("r.json")));
        EXPECT_EQ(doc["crawl"]["cut_short"]["by"], c.flag);
        EXPECT_GT(doc["crawl"]["cut_short"]["not_checked"].get<int>(), 0);
        // The number given with the cut and the one among the status counts must be the same.
        EXPECT_EQ(doc["crawl"]["cut_short"]["not_checked"], doc["status_counts"]["not_checked"]);
        EXPECT_NE(read_file(dir.file("r.md")).find("Cut short by " + c.flag), std::string::npos);
    }
    // A broken link found is the verdict, cut short or not.
    const Finished broken = run(dir, {"--fresh", "--time-limit", "1", "--workers", "1", "--db",
                                      dir.file("s.db"), site.url("/broken.html")});
    // 1 and not 4: a link known to be broken settles the verdict, though the output still mentions
    // the cut.
    EXPECT_EQ(broken.status, 1) << broken.out << broken.err;
    EXPECT_NE(broken.out.find("Cut short by --time-limit"), std::string::npos) << broken.out;
    // A crawl that ends on its own under a budget is no cut.
    EXPECT_EQ(
        run(dir, {"--fresh", "--max-urls", "100", "--db", dir.file("s.db"), site.url()}).status, 0);
}

// The run is made twice with the same arguments: into a file, to show that the summary is long,
// and into a pipe without a reader. The second must still end normally, with its verdict and a
// complete report.
TEST(CheckSite, AClosedPipeStopsTheSummaryButNotTheReports)
{
    TempDir dir;
    LocalSite site;
    // One broken link, 60 links to anchors that /a.html does not declare and 60 redirects to it.
    // Both long lists exceed the 50 lines that the summary shows of a list.
    std::vector<std::string> links{"/missing"};
    for (int i = 0; i < 60; ++i) {
        links.push_back("/a.html#gone" + std::to_string(i));
        links.push_back("/r" + std::to_string(i));
        site.redirect("/r" + std::to_string(i), "/a.html");
    }
    site.page("/", page(links)).page("/a.html", "<p id=\"here\">a</p>");
    site.start();
    std::vector<std::string> args{"--fresh",  "--warn-redirects", "--db",    dir.file("s.db"),
                                  "--report", dir.file("r.json"), site.url()};
    // The summary into a file: long lists are cut at 50 lines.
    const Finished listed = run(dir, args);
    EXPECT_EQ(listed.status, 1);
    EXPECT_NE(listed.out.find("Missing anchors (60):"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Redirected (60, warnings):"), std::string::npos);
    // The header's four lines (the last: what fails the check), the broken link's three.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 4 + 3 + 52 + 52)
        << listed.out;
    EXPECT_NE(listed.out.find("  ... and 10 more (write a report with --report)\nRedirected"),
              std::string::npos)
        << listed.out;

    // Standard output a pipe that its reader closed, as `| head` leaves it.
    std::filesystem::remove(dir.file("r.json"));
    // Built before the fork, so that the child only has to redirect its output and exec. `args`
    // must stay unchanged until then, as the pointers lead into its strings.
    std::vector<char*> argv = argv_of(args);
    int ends[2];
    // The parent closes both ends after the fork and the child closes its reading end. No reader
    // is left then, so the checker's write to stdout fails or raises SIGPIPE.
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        // As a shell starts it: SIGPIPE's default action (the test's server ignores it, and an
        // ignored signal stays ignored across exec).
        ::signal(SIGPIPE, SIG_DFL);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(ends[1]);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // With SIGPIPE at its default action an unprepared program would be killed here, which
    // WIFEXITED tells from an ordinary exit.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    nlohmann::json doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    // The report is complete, all 60 entries, although the summary could not be written.
    EXPECT_EQ(doc["missing_anchors"].size(), 60u);
}

// The links carry control characters that a terminal would obey. The summary and the CSV must show
// them percent-encoded, while the JSON report may keep them in JSON's own escapes.
TEST(CheckSite, ControlCharactersInLinksAreShownEscaped)
{
    TempDir dir;
    LocalSite site;
    // The characters are written as HTML references, so they become control characters only once
    // the page is parsed: &#27; is ESC and &#7; is BEL.
    site.page("/", page({"/gone&#27;[31m&#155;", "/a.html#x&#27;]0;owned&#7;"}))
        .page("/a.html", "<p id=\"here\">a</p>");
    site.start();
    const Finished r = run(dir, {"--db", dir.file("s.db"), "--report", dir.file("r.csv"),
                                 "--report", dir.file("r.json"), site.url()});
    EXPECT_EQ(r.status, 1) << r.err;
    // Finds ASCII control characters and DEL but lets line ends pass, as the outputs are made of
    // lines. Bytes from 0x80 up are not reported, since they occur in ordinary UTF-8; this is why
    // the two-byte form of a C1 control is searched for on its own.
    const auto has_control = [](const std::string& text) {
        return std::any_of(text.begin(), text.end(), [](char c) {
            // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20.
            const auto b = static_cast<unsigned char>(c);
            return (b < 0x20 && c != '\n' && c != '\r') || b == 0x7F;
        });
    };
    EXPECT_FALSE(has_control(r.out)) << r.out;
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;  // C1 CSI
    EXPECT_NE(r.out.find("#x%1B]0;owned%07"), std::string::npos) << r.out;
    const std::string csv = read_file(dir.file("r.csv"));
    EXPECT_FALSE(has_control(csv)) << csv;
    // A line break taken over from a link would show as an additional line.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;  // the header and one row
    EXPECT_NE(csv.find("%1B"), std::string::npos) << csv;
    // The JSON keeps the text as found: its escapes are JSON's.
    EXPECT_NE(read_file(dir.file("r.json")).find("\\u001b"), std::string::npos);
}

TEST(CheckSite, AFullDiskIsExitThreeWithTheCatalogueFailureOnStderr)
{
    // Tries strace on a trivial command first. It may be missing, or tracing may be forbidden as
    // in some containers, and neither says anything about the checker, so the test is skipped.
    if (std::system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace is missing or may not trace here";
    }
    TempDir dir;
    LocalSite site;
    // Page n links to 3n+1, 3n+2 and 3n+3 modulo 300: page 0 to 1, 2 and 3, page 1 to 4, 5 and 6,
    // page 99 to 298, 299 and 0. Every page is reached from page 0, so the crawl has many rows to
    // write.
    constexpr int PAGES = 300;
    site.server().Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        std::vector<std::string> links;
        for (int k = 1; k <= 3; ++k) {
            links.push_back("/p/" + std::to_string((n * 3 + k) % PAGES));
        }
        res.set_content(page(links), "text/html");
    });
    site.start();
    // The disk fills up once the crawl is under way: every write of the catalogue fails from
    // then on (strace makes SQLite's pwrite64 fail with ENOSPC). LeakSanitizer cannot run under
    // ptrace: a sanitized checker leaves leak checks to the other tests.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Added behind the options already set, so those stay in force. If there are none, the value
    // merely begins with a separator.
    const std::string no_leak_checks =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
    // strace is the program that run() starts, and it exits with the status of the command it
    // traces, so `r.status` is the checker's. -f follows the checker's threads, and -E sets the
    // variable for the checker alone.
    const Finished r = run(dir,
                           {"-f", "-o", "/dev/null", "-E", no_leak_checks, "-e", "trace=pwrite64",
                            "-e", "inject=pwrite64:error=ENOSPC:when=60+", SITELARK_CHECK_PROGRAM,
                            "--db", dir.file("s.db"), site.url("/p/0")},
                           "/usr/bin/strace");
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("sitelark-check: catalogue " + dir.file("s.db")), std::string::npos)
        << r.err;
    // SQLite's own message for a full disk has to reach the user, behind the path of the
    // catalogue.
    EXPECT_NE(r.err.find("database or disk is full"), std::string::npos) << r.err;
    // With an incomplete catalogue no list of broken links may be printed as if it were a result.
    EXPECT_EQ(r.out.find("Broken links"), std::string::npos) << r.out;
}

// The checker runs on a pseudo-terminal, and everything it draws is kept as one string in which
// the redraws and the final clearing can be found.
TEST(CheckSite, ProgressLineIsRedrawnOnATerminalAndCleared)
{
    TempDir dir;
    LocalSite site;
    // Five pages of 300 ms with one worker keep the crawl going for about 1.5 seconds, long enough
    // for the line to be drawn while it runs.
    slow_page(site, "/", {"/1", "/2", "/3", "/4"}, std::chrono::milliseconds(300));
    for (const char* p : {"/1", "/2", "/3", "/4"}) {
        slow_page(site, p, {}, std::chrono::milliseconds(300));
    }
    site.start();
    std::vector<std::string> args{"--workers", "1", "--db", dir.file("s.db"), site.url()};
    std::vector<char*> argv = argv_of(args);
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    // Reading goes on until the child's side of the terminal is closed, and only then is the child
    // waited for. In the other order a full terminal buffer could block both.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        screen.append(buffer, static_cast<std::size_t>(n));  // ends with EIO once the child ends
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    // Carriage return and "erase to the end of the line": what each redraw starts with. The
    // searches below begin at the first one, so the texts are found in the progress line and not
    // before it.
    const std::size_t first = screen.find("\r\x1b[K");
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_NE(screen.find(" queued, ", first), std::string::npos) << screen;
    EXPECT_NE(screen.find(" pages/s, ", first), std::string::npos) << screen;
    EXPECT_NE(screen.find(" elapsed", first), std::string::npos) << screen;
    // The line is cleared before the summary, which starts on a clean line.
    EXPECT_NE(screen.find("\r\x1b[K" + site.url() + ": finished"), std::string::npos) << screen;
}

TEST(CheckSite, FragmentsToAPageThatDeclaresNoTargetAreMissing)
{
    TempDir dir;
    LocalSite site;
    // `#top` needs no declared target, as HTML defines it as the top of the page, and `here` is
    // declared, though without quotes. That leaves `#team` and `#gone` as the two missing ones.
    site.page("/",
              page({"/plain.html#team", "/plain.html#top", "/ids.html#here", "/ids.html#gone"}))
        .page("/plain.html", "<p>no targets at all</p>")
        .page("/ids.html", "<p id=here>x</p>");
    site.start();
    const Finished r = run(dir, {"--fail-on", "anchors", "--db", dir.file("s.db"), site.url()});
    // Each page answers 200, so the status of 1 comes from the anchors alone.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Missing anchors (2):"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("links to " + site.url("/plain.html") + "#team"), std::string::npos);
    EXPECT_NE(r.out.find("links to " + site.url("/ids.html") + "#gone"), std::string::npos);
}

// A crawl is stopped midway and resumed three times with flags that would change its scope, each
// refused without a request, then once with allowed ones. At the end the stored settings are
// damaged to show that they are read back and checked.
TEST(CheckSite, ResumeContinuesWithTheStoredSettingsAndRefusesOnesThatChangeWhatIsChecked)
{
    TempDir dir;
    LocalSite site;
    std::vector<std::string> pages;
    for (int i = 0; i < 12; ++i) {
        pages.push_back("/p" + std::to_string(i));
    }
    slow_page(site, "/", pages, std::chrono::milliseconds(0));
    for (const std::string& p : pages) {
        // Each page links to an excluded URL and to one beyond the depth.
        slow_page(site, p, {"/skip" + p, "/deep" + p}, std::chrono::milliseconds(300));
        site.page("/skip" + p, page({})).page("/deep" + p, page({}));
    }
    site.start();
    // Depth 1 takes in the seed's own links and nothing beyond, so the /deep pages stay out, and
    // the pattern keeps out the /skip ones. Both exist on the site, so only the settings can
    // explain that they get no hits.
    Child child(dir, {"--workers", "1", "--depth", "1", "--exclude", "/skip/", "--db",
                      dir.file("s.db"), site.url()});
    const auto until = Clock::now() + std::chrono::seconds(30);
    // Waits until the seed and its 12 links are stored, 13 rows, so that the stop cannot come
    // before the pages are known. The catalogue is read here while the child is still writing to
    // it.
    while (LinkDB(dir.file("s.db")).counts().total < 13 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Some requests have to be made before the stop, so that there is a crawl to continue. Both
    // loops share one deadline, so a crawl that hangs cannot hold up the test.
    while (site.total_hits() < 3 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.signal(SIGINT);
    // 128 plus 2, the number of SIGINT.
    ASSERT_EQ(child.wait(), 130) << child.err();
    // The count that the refused runs below must not raise.
    const std::size_t hits = site.total_hits();

    // A flag that would change what is checked is refused before any request, naming it.
    for (const std::vector<std::string>& flags : {std::vector<std::string>{"--depth", "3"},
                                                  {"--exclude", "/other/"},
                                                  {"--robots", "ignore"}}) {
        std::vector<std::string> args{"--resume", "--db", dir.file("s.db")};
        args.insert(args.end(), flags.begin(), flags.end());
        const Finished refused = run(dir, args);
        EXPECT_EQ(refused.status, 2) << refused.out;
        // The message has to name the flag with the value given, as in `--depth 3`, so the user
        // sees which one to drop.
        EXPECT_NE(refused.err.find(flags[0] + " " + flags[1]), std::string::npos) << refused.err;
        EXPECT_EQ(site.total_hits(), hits);
    }

    // The same values, and how fast to go, are taken; the rest is the stored crawl's.
    const Finished resumed = run(dir, {"--resume", "--depth", "1", "--workers", "4", "--db",
                                       dir.file("s.db"), "--report", dir.file("r.json")});
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    // The number of workers changes the speed and not the result, so a new value is accepted, with
    // a note that it differs from the first run.
    EXPECT_NE(resumed.err.find("--workers 4 for this run (the crawl ran with 1)"),
              std::string::npos)
        << resumed.err;
    for (const std::string& p : pages) {
        // Once, or twice for the one whose request the stop cut short.
        EXPECT_GE(site.hits(p), 1u) << p;
        // The upper bound matters as much as the lower one: a resumed crawl that began again from
        // the start would request finished pages anew.
        EXPECT_LE(site.hits(p), 2u) << p;
        // The resumed command repeats --depth but not --exclude, so the exclusion can only come
        // from the catalogue.
        EXPECT_EQ(site.hits("/skip" + p), 0u) << p;
        EXPECT_EQ(site.hits("/deep" + p), 0u) << p;
    }
    const auto doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    // The setting is reported as text, hence "1" in quotes.
    EXPECT_EQ(doc["crawl"]["settings"]["max_depth"], "1");
    EXPECT_EQ(doc["crawl"]["settings"]["workers"], "4");

    // Settings that cannot be read back (a catalogue edited by hand) stop the check, naming
    // the setting.
    Connection(dir.file("s.db")).exec("UPDATE crawls SET settings = '{\"workers\": 0}'");
    const Finished bad = run(dir, {"--resume", "--db", dir.file("s.db")});
    // 3 and not 2: the command line is correct, it is the catalogue that cannot be used.
    EXPECT_EQ(bad.status, 3);
    EXPECT_NE(bad.err.find("workers"), std::string::npos) << bad.err;
}

// A crawl finds two broken pages. One is then repaired and brings new links, and a re-check has to
// report the whole site again, follow the new links and list the differences.
TEST(CheckSite, ARecheckReportsTheWholeSiteChecksNewLinksAndSaysWhatChanged)
{
    TempDir dir;
    LocalSite site;
    // Atomic because the test's thread sets it while the server's handler reads it on another.
    std::atomic<bool> restored{false};
    // /gone is linked from three pages, and /plain.html declares no target, so `#team` and
    // `#intro` are the two missing anchors. /new2 has no handler, so it is broken as soon as it is
    // linked.
    site.page("/", page({"/a.html", "/b.html", "/doc.html", "/gone", "/plain.html#team"}))
        .page("/a.html", page({"/gone", "/plain.html#intro"}))
        .page("/b.html", page({"/gone"}))
        .page("/plain.html", "<p>no targets</p>")
        .page("/new1", page({}))
        .page("/gone", "missing", "text/plain", 404);
    site.server().Get("/doc.html", [&](const httplib::Request&, httplib::Response& res) {
        // Before the switch the page is missing. Afterwards it answers with two links the crawl
        // has not seen and a fourth link to /gone.
        if (restored) {
            res.set_content(page({"/new1", "/new2", "/gone"}), "text/html");
        } else {
            res.status = 404;
            res.set_content("missing", "text/plain");
        }
    });
    site.start();
    const Finished first = run(dir, {"--db", dir.file("s.db"), site.url()});
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_NE(first.out.find("Missing anchors (2):"), std::string::npos) << first.out;

    restored = true;
    // --recheck has no value here. The summary below counts two URLs fetched again, the two that
    // answered 404.
    std::vector<std::string> args{"--recheck", "--db", dir.file("s.db")};
    for (const char* f : {"json", "md", "html"}) {
        args.insert(args.end(), {"--report", dir.file(std::string("r.") + f)});
    }
    const Finished r = run(dir, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // /gone is linked from its three pages, the anchors found by the crawl are still missing,
    // and the restored page's new links were checked.
    EXPECT_NE(r.out.find("404 Not Found  " + site.url("/gone")), std::string::npos) << r.out;
    // Three of these links were stored by the crawl and the one on /doc.html was found by the
    // re-check; both kinds have to be listed.
    for (const char* from : {"/", "/a.html", "/b.html", "/doc.html"}) {
        EXPECT_NE(r.out.find("linked from " + site.url(from) + " (anchor)"), std::string::npos)
            << from << r.out;
    }
    EXPECT_NE(r.out.find("Missing anchors (2):"), std::string::npos) << r.out;
    // New pages are fetched in the same run, once each, and not just noted as unchecked.
    EXPECT_EQ(site.hits("/new1"), 1u);
    EXPECT_EQ(site.hits("/new2"), 1u);
    EXPECT_NE(r.out.find("not checked 0"), std::string::npos) << r.out;
    // /gone and /doc.html were fetched again. /doc.html is the one fixed, /new2 the one newly
    // broken, and /new1 and /new2 are the new links. /gone answered 404 as before, so it counts as
    // no change.
    EXPECT_NE(r.out.find("Changed by the re-check: 2 URLs fetched again, 1 fixed, 1 newly "
                         "broken, 0 answered otherwise, 2 new links"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("404 Not Found -> 200  " + site.url("/doc.html")), std::string::npos);
    EXPECT_NE(r.out.find("not checked -> 404 Not Found  " + site.url("/new2") + "  found on " +
                         site.url("/doc.html")),
              std::string::npos)
        << r.out;

    const auto doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    EXPECT_EQ(doc["crawl"]["kind"], "recheck");
    ASSERT_TRUE(doc.contains("changes") && doc["changes"].is_object()) << doc.dump();
    EXPECT_EQ(doc["changes"]["fixed"][0]["url"], site.url("/doc.html"));
    EXPECT_EQ(doc["changes"]["new_links"].size(), 2u);
    EXPECT_EQ(doc["missing_anchors"].size(), 2u);
    // /gone and /new2. The first has four linking pages now, and the repaired /doc.html is no
    // longer listed.
    ASSERT_EQ(doc["broken_links"].size(), 2u);
    EXPECT_EQ(doc["broken_links"][0]["linked_from"].size(), 4u);
    EXPECT_NE(read_file(dir.file("r.md")).find("### Changed by the re-check"), std::string::npos);
    EXPECT_NE(read_file(dir.file("r.html")).find("<h2 id=\"changes\">"), std::string::npos);
}

// Every URL is fetched once by a full crawl, then a re-check of all of them is stopped partway.
// The hit counts show that --resume completes that re-check instead of starting another.
TEST(CheckSite, AnInterruptedRecheckIsContinuedByResume)
{
    TempDir dir;
    LocalSite site;
    const std::vector<std::string> pages = slow_pages(site, 10, std::chrono::milliseconds(200));
    site.start();
    // This crawl has to finish, as it gives every page the first of its hits.
    ASSERT_EQ(run(dir, {"--workers", "4", "--quiet", "--db", dir.file("s.db"), site.url()}).status,
              0);
    Child child(dir, {"--recheck", "all", "--workers", "1", "--db", dir.file("s.db")});
    const auto until = Clock::now() + std::chrono::seconds(30);
    // The seed and ten pages make 11 requests in the first crawl, so at 14 the re-check is under
    // way. It runs with one worker and 200 ms a page, which leaves time to stop it.
    while (site.total_hits() < 14 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.signal(SIGINT);
    ASSERT_EQ(child.wait(), 130) << child.err();
    // Two full passes would be 22. Reaching that would mean the re-check was already through and
    // there was nothing left to resume.
    ASSERT_LT(site.total_hits(), 22u);
    std::map<std::string, std::size_t> before;
    for (const std::string& p : pages) {
        // Taken between the stop and the resumed run, so the difference is what --resume itself
        // fetched.
        before[p] = site.hits(p);
    }

    const Finished resumed = run(dir, {"--resume", "--db", dir.file("s.db")});
    EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    // Every page fetched again once in all (one cut short by the stop, twice).
    std::size_t again = 0;
    for (const std::string& p : pages) {
        // One hit from the crawl and one from the re-check, whichever of its two runs made it.
        EXPECT_GE(site.hits(p), 2u) << p;
        EXPECT_LE(site.hits(p), 3u) << p;
        again += site.hits(p) - before[p];
    }
    // Without this the bounds above would also hold for a re-check that the signal did not stop.
    EXPECT_GT(again, 0u);
    // The seed was fetched again first: once more only when the stop cut that request short.
    EXPECT_GE(site.hits("/"), 2u);
    EXPECT_LE(site.hits("/"), 3u);
}

TEST(CheckSite, InterruptStopsTheCrawlLeavingRowsQueued)
{
    // SIGHUP comes from a closed terminal or CI runner: it stops the check as SIGTERM does.
    for (const auto& [number, status] :
         {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
        // Each signal gets a new folder and site, so no rows or hits carry over. The expected
        // status is 128 plus the signal's number: 2, 15 and 1 give 130, 143 and 129.
        TempDir dir;
        LocalSite site;
        // With two workers, 30 pages of 400 ms take about six seconds, so the signal arrives while
        // most of them are still queued.
        const std::vector<std::string> pages = slow_pages(site, 30, std::chrono::milliseconds(400));
        site.start();
        Child child(dir, {"--workers", "2", "--db", dir.file("s.db"), site.url()});
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (site.total_hits() < 3 && Clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_GE(site.total_hits(), 3u);
        // Interrupt once the seed page's links are all catalogued, so that what is left queued
        // is known (a slow build may still be storing them).
        while (LinkDB(dir.file("s.db")).counts().total < 31 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        child.signal(number);
        EXPECT_EQ(child.wait(), status) << child.err();
        // The checker notices the signal and still prints a summary; a process simply killed would
        // give the same status but no such text.
        EXPECT_NE(child.out().find("Interrupted"), std::string::npos) << child.out();

        // Opened once the child has ended, so these rows are the state it left behind.
        LinkDB db(dir.file("s.db"));
        std::size_t queued = 0;
        std::set<std::string, std::less<>> visited;
        // Sorts the rows the stop left: those queued but not visited are the work for --resume,
        // and the visited URLs are kept so the hit counts can be judged page by page.
        for (const LinkRow& row : db.fetch_all()) {
            queued +=
                row[Column::was_queued].as_int() == 1 && row[Column::was_visited].as_int() == 0;
            if (row[Column::was_visited].as_int() == 1)
                visited.emplace(row[Column::url].as_text());
        }
        // A page whose request was cut short has a hit here without being among the visited ones,
        // which is why hits and visits are recorded separately.
        std::map<std::string, std::size_t> hits_before;
        for (const std::string& p : pages)
            hits_before[p] = site.hits(p);
        // 31 rows and only a few requests made: clearly more than ten must be left, or the stop
        // came too late to show anything.
        EXPECT_GT(queued, 10u);
        EXPECT_LT(site.total_hits(), 31u);

        // --resume fetches what was left queued (requests cut short by the stop included) and
        // nothing that was visited.
        const Finished resumed = run(dir, {"--resume", "--quiet", "--db", dir.file("s.db")});
        // No seed is given, so the remaining work comes from the catalogue alone.
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        for (const LinkRow& row : LinkDB(dir.file("s.db")).fetch_all())
            EXPECT_EQ(row[Column::was_visited].as_int(), 1) << row[Column::url].as_text();
        // The seed had been visited before the stop, so the resumed run does not request it again.
        EXPECT_EQ(site.hits("/"), 1u);
        // A visited page keeps its count. Any other gets exactly one more: from 0 to 1 if it was
        // never requested, from 1 to 2 if the stop cut its request short.
        for (const std::string& p : pages)
            EXPECT_EQ(site.hits(p), hits_before[p] + (visited.count(site.url(p)) ? 0u : 1u)) << p;
    }
}

}  // namespace
}  // namespace sitelark
