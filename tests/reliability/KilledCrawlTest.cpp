// A crawl of a few thousand pages, killed with SIGKILL at fifty random moments. After each
// kill the catalogue must pass SQLite's integrity check, hold every row that a reader saw
// committed before the kill (in the same or a later state), hold only rows in a state of the
// row life cycle, and open again as a LinkDB that shows every row.

#include "CatalogueChecks.h"
#include "catalogue/LinkDB.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace sitelark {
namespace {

constexpr int PAGES = 3000;
constexpr int KILLS = 50;

using State = test::RowState;
using test::integrity_check;

TEST(KilledCrawl, FiftyKillsLeaveAWholeCatalogueWithEveryCommittedRow)
{
    test::LocalSite site;
    site.server().Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        std::string html = "<html><body><a href=\"/p/0\">home</a>";
        for (int k = 1; k <= 3; ++k)
            html += "<a href=\"/p/" + std::to_string((n * 3 + k) % PAGES) + "\">next</a>";
        html += "<img src=\"/img/" + std::to_string(n) + ".png\"></body></html>";
        res.set_content(html, "text/html");
    });
    site.start();

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> kill_after_ms(10, 3000);
    test::TempDir dir;
    int finished_before_kill = 0;

    for (int round = 0; round < KILLS; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string path = dir.file("round" + std::to_string(round) + ".db");
        const std::string seed_url = site.url("/p/0");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(SITELARK_CRAWL_CHILD, SITELARK_CRAWL_CHILD, seed_url.c_str(), path.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Watch the catalogue until the moment of the kill: whatever a reader sees is
        // committed and must survive.
        std::map<std::string, State> seen;
        const auto kill_at =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms(random));
        bool exited = false;
        int status = 0;
        while (std::chrono::steady_clock::now() < kill_at) {
            std::map<std::string, State> now;
            if (test::read_row_states(path, now))
                for (const auto& [url, state] : now)
                    seen[url] = std::max(seen[url], state);
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!exited) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else {
            ++finished_before_kill;
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        if (!std::filesystem::exists(path)) {
            // Killed before the catalogue was created: nothing can have been committed.
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(integrity_check(path), "ok");
        std::map<std::string, State> after;
        std::string bad_row;
        ASSERT_TRUE(test::read_row_states(path, after, &bad_row));
        EXPECT_EQ(bad_row, "") << "a row outside the life cycle";
        EXPECT_EQ(test::history_check(path), "");
        for (const auto& [url, state] : seen) {
            const auto it = after.find(url);
            ASSERT_NE(it, after.end()) << "committed row lost: " << url;
            EXPECT_GE(it->second, state) << url;
        }
        // A restart opens the catalogue and shows every row.
        LinkDB reopened(path);
        EXPECT_EQ(reopened.fetch_all().size(), after.size());
        EXPECT_EQ(reopened.counts().total, static_cast<std::int64_t>(after.size()));
    }
    RecordProperty("finished_before_kill", finished_before_kill);
    // Most kills must land mid-crawl, or the test proves little.
    EXPECT_LT(finished_before_kill, KILLS / 2);
}

}  // namespace
}  // namespace sitelark
