// sitelark-check run as a child process, as a script or a CI job runs it.
#include "CheckChild.h"
#include "catalogue/LinkDB.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

TEST(CheckUsage, BadFlagsExit2NamingTheFlag)
{
    TempDir dir;
    const std::string url = "http://127.0.0.1:1/";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--workers", "0", url}, "--workers"},
        {{"--workers", "many", url}, "--workers"},
        {{"--external", "sideways", url}, "--external"},
        {{"--robots", "maybe", url}, "--robots"},
        {{"--fail-on", "4xx,teapot", url}, "--fail-on"},
        {{"--rate", "-1", url}, "--rate"},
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
    const Finished help = run(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    EXPECT_NE(help.out.find("--fail-on"), std::string::npos);
}

TEST(CheckUsage, ExitThreeWhenTheCheckCannotRun)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({}));
    site.start();
    const std::vector<std::vector<std::string>> cases{
        {"--db", dir.file("no/such/folder/s.db"), site.url()},
        {"--db", dir.file("s.db"), "not a url"},
        {"--report-only", "--db", dir.file("absent.db")},
        {"--db", dir.file("s.db"), "--report", dir.file("no/folder/r.html"), site.url()},
    };
    for (const auto& args : cases) {
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, 3) << args.front() << " " << args.back() << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("sitelark-check: ")) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.db")));
}

TEST(CheckSite, CleanSiteExitsZeroWithoutProgressWhenNotATerminal)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({"/a.html"})).page("/a.html", page({"/", "/b.html"}));
    site.page("/b.html", page({}));
    site.start();
    const Finished r =
        run(dir, {"--db", dir.file("s.db"), "--report", dir.file("r.json"), site.url()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress line, not a byte of it
    EXPECT_NE(r.out.find("2xx 3, 3xx 0, 4xx 0, 5xx 0, failed 0"), std::string::npos) << r.out;
    const auto doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    EXPECT_EQ(doc["status_counts"]["2xx"], 3);
    EXPECT_TRUE(doc["broken_links"].empty());

    // --quiet: nothing at all on a success.
    const Finished quiet = run(dir, {"--quiet", "--fresh", "--db", dir.file("s.db"), site.url()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_TRUE(quiet.out.empty() && quiet.err.empty()) << quiet.out << quiet.err;
}

TEST(CheckSite, BrokenSiteExitStatusFollowsFailOn)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({"/a.html", "/missing"}))
        .page("/a.html",
              page({"/missing", "/error", "/missing#one", "/missing#two", "/b.html#nowhere"}));
    site.page("/b.html", "<p id=\"here\">b</p>");
    site.page("/error", "oops", "text/plain", 500);
    site.start();
    const std::vector<std::pair<std::vector<std::string>, int>> cases{
        {{}, 1},
        {{"--fail-on", "failed"}, 0},
        {{"--fail-on", "5xx"}, 1},
        {{"--fail-on", "anchors"}, 1},
        {{"--fail-on", "4xx", "--fail-on", "failed"}, 1},
    };
    // With --quiet nothing is printed, and the status is the same.
    for (const bool quiet : {false, true}) {
        for (auto [args, status] : cases) {
            args.insert(args.end(), {"--fresh", "--db", dir.file("s.db"), site.url()});
            if (quiet) {
                args.insert(args.begin(), "--quiet");
            }
            const Finished r = run(dir, args);
            EXPECT_EQ(r.status, status)
                << (quiet ? "quiet " : "") << testing::PrintToString(args) << r.err;
            EXPECT_EQ(r.out.empty(), quiet) << r.out;
        }
    }

    const std::vector<std::string> formats{"html", "md", "csv", "json", "xml"};
    std::vector<std::string> args{"--fresh", "--db", dir.file("s.db"), site.url()};
    for (const std::string& f : formats) {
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
        EXPECT_NE(read_file(dir.file("report." + f)).find(site.url("/missing")), std::string::npos)
            << f;
    }
    const auto doc = nlohmann::json::parse(read_file(dir.file("report.json")));
    EXPECT_EQ(doc["status_counts"]["4xx"], 1);
    EXPECT_EQ(doc["status_counts"]["5xx"], 1);
    EXPECT_EQ(doc["broken_links"].size(), 2u);

    // The catalogue the crawl left is reported again without crawling.
    const std::size_t hits = site.total_hits();
    const Finished again = run(dir, {"--report-only", "--db", dir.file("s.db")});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(site.total_hits(), hits);
    EXPECT_NE(again.out.find(site.url("/missing")), std::string::npos);
}

TEST(CheckSite, PasswordsReachNeitherTheCatalogueNorTheReportsNorTheSummary)
{
    TempDir dir;
    LocalSite site;
    LocalSite other;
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
    std::vector<std::string> args{"--db", dir.file("s.db"), "--warn-redirects", "--exclude",
                                  "https?://carol:Xyzzy1@127\\.0\\.0\\.9/"};
    for (const char* format : {"html", "md", "csv", "json", "xml"}) {
        args.insert(args.end(), {"--report", dir.file(std::string("report.") + format)});
    }
    args.push_back("http://alice:S3cret" + at + "/");
    const Finished r = run(dir, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const std::string alice = "http://alice:****" + at;
    EXPECT_NE(r.out.find(alice + "/fine -> " + alice + "/a.html"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(alice + "/moved -> " + alice + "/gone"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(other.url("/trap") + " -> http://bob:****@" + other.netloc() + "/nobody"),
              std::string::npos)
        << r.out;
    std::map<std::string, std::string> seen{{"stdout", r.out}, {"stderr", r.err}};
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        seen[entry.path().filename().string()] = read_file(entry.path().string());
    }
    EXPECT_TRUE(seen.contains("s.db"));
    EXPECT_TRUE(seen.contains("report.xml"));
    for (auto [name, text] : seen) {
        for (char& c : text) {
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
    EXPECT_NE(seen["report.md"].find("alice:\\*\\*\\*\\*" + at + "/gone"), std::string::npos);
}

TEST(CheckSite, ProgressLineIsRedrawnOnATerminalAndCleared)
{
    TempDir dir;
    LocalSite site;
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
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        screen.append(buffer, static_cast<std::size_t>(n));  // ends with EIO once the child ends
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
    const std::size_t first = screen.find("\r\x1b[K");
    ASSERT_NE(first, std::string::npos) << screen;
    EXPECT_NE(screen.find(" queued, ", first), std::string::npos) << screen;
    EXPECT_NE(screen.find(" pages/s, ", first), std::string::npos) << screen;
    EXPECT_NE(screen.find(" elapsed", first), std::string::npos) << screen;
    // The line is cleared before the summary, which starts on a clean line.
    EXPECT_NE(screen.find("\r\x1b[K" + site.url() + ": finished"), std::string::npos) << screen;
}

TEST(CheckSite, InterruptStopsTheCrawlLeavingRowsQueued)
{
    for (const auto& [number, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        TempDir dir;
        LocalSite site;
        std::vector<std::string> pages;
        for (int i = 0; i < 30; ++i) {
            pages.push_back("/p" + std::to_string(i));
        }
        slow_page(site, "/", pages, std::chrono::milliseconds(0));
        for (const std::string& p : pages) {
            slow_page(site, p, {}, std::chrono::milliseconds(400));
        }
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
        EXPECT_NE(child.out().find("Interrupted"), std::string::npos) << child.out();

        LinkDB db(dir.file("s.db"));
        std::size_t queued = 0;
        std::set<std::string, std::less<>> visited;
        for (const LinkRow& row : db.fetch_all()) {
            queued +=
                row[Column::was_queued].as_int() == 1 && row[Column::was_visited].as_int() == 0;
            if (row[Column::was_visited].as_int() == 1)
                visited.emplace(row[Column::url].as_text());
        }
        std::map<std::string, std::size_t> hits_before;
        for (const std::string& p : pages)
            hits_before[p] = site.hits(p);
        EXPECT_GT(queued, 10u);
        EXPECT_LT(site.total_hits(), 31u);

        // --resume fetches what was left queued (requests cut short by the stop included) and
        // nothing that was visited.
        const Finished resumed = run(dir, {"--resume", "--quiet", "--db", dir.file("s.db")});
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        for (const LinkRow& row : LinkDB(dir.file("s.db")).fetch_all())
            EXPECT_EQ(row[Column::was_visited].as_int(), 1) << row[Column::url].as_text();
        EXPECT_EQ(site.hits("/"), 1u);
        for (const std::string& p : pages)
            EXPECT_EQ(site.hits(p), hits_before[p] + (visited.count(site.url(p)) ? 0u : 1u)) << p;
    }
}

}  // namespace
}  // namespace sitelark
