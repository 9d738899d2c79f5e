// Another process holds the catalogue's write lock during a crawl. A short hold: the writers
// wait and go on, and nothing is lost. A hold beyond the busy wait: the failed writes are
// logged, the failure is recorded once the catalogue can be written again, and the crawl ends.

#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"
#include "support/LocalSite.h"
#include "support/QueryColumn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

constexpr int PAGES = 40;

/// A child process that, when told, takes the write lock of the catalogue at `path`
/// (BEGIN EXCLUSIVE) and holds it for `hold_ms`. Made before the test starts any thread.
class LockHolder {
public:
    LockHolder(const std::string& path, int hold_ms)
    {
        if (pipe(_go) != 0 || pipe(_ready) != 0)
            throw std::runtime_error("pipe failed");
        _pid = fork();
        if (_pid < 0)
            throw std::runtime_error("fork failed");
        if (_pid == 0) {
            char byte = 0;
            if (read(_go[0], &byte, 1) != 1)
                _exit(1);
            std::optional<test::OtherConnection> db;
            try {
                db.emplace(path, 10'000);
                db->exec("BEGIN EXCLUSIVE");
                byte = 'L';
            } catch (const std::exception&) {
                byte = 'F';
            }
            if (write(_ready[1], &byte, 1) != 1 || byte != 'L')
                _exit(1);
            usleep(static_cast<useconds_t>(hold_ms) * 1000);
            db->close();  // ends the transaction, which wrote nothing
            _exit(0);
        }
    }

    ~LockHolder()
    {
        close(_go[1]);  // a child still waiting for the word ends
        int status = 0;
        waitpid(_pid, &status, 0);
        for (int fd : {_go[0], _ready[0], _ready[1]})
            close(fd);
    }

    /// Tells the child to take the lock and waits until it holds it; false when it could not.
    bool lock()
    {
        const char byte = 'g';
        if (write(_go[1], &byte, 1) != 1)
            return false;
        pollfd p{_ready[0], POLLIN, 0};
        char answer = 0;
        return poll(&p, 1, 20'000) == 1 && read(_ready[0], &answer, 1) == 1 && answer == 'L';
    }

private:
    pid_t _pid = -1;
    int _go[2] = {-1, -1};
    int _ready[2] = {-1, -1};
};

class CatalogueLockTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir.file("sitelark.db");
    std::mutex log_mutex;
    std::vector<std::string> log;

    /// Crawls a site of PAGES pages, the lock taken once a few pages are visited; returns the
    /// seconds the crawl took.
    double crawl_with_lock_held(int hold_ms, LinkDB& db)
    {
        LockHolder holder(path, hold_ms);  // before any thread starts
        // The pages past the first few are answered only once the lock is held, so that on a
        // busy machine the crawl cannot end before it: their writes meet the lock.
        std::atomic<bool> locked{false};
        test::LocalSite site;
        site.server().Get(
            R"(/p/(\d+))", [&locked](const httplib::Request& req, httplib::Response& res) {
                const int n = std::stoi(req.matches[1]);
                for (int i = 0; n >= 8 && !locked.load() && i < 2'000; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::string html;
                for (int k = 1; k <= 2; ++k)
                    if (n * 2 + k < PAGES)
                        html += "<a href=\"/p/" + std::to_string(n * 2 + k) + "\">p</a>";
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                res.set_content(html, "text/html");
            });
        site.start();
        SpiderEngine engine(db, site.url("/p/0"), {.workers = 4, .max_depth = 25},
                            [this](const std::string& line) {
                                std::lock_guard lock(log_mutex);
                                log.push_back(line);
                            });
        const auto began = std::chrono::steady_clock::now();
        engine.start();
        for (int i = 0; i < 500 && db.counts().visited < 5; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(holder.lock());
        locked = true;
        engine.join();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    }

    std::vector<std::string> error_lines()
    {
        std::lock_guard lock(log_mutex);
        std::vector<std::string> errors;
        for (const std::string& line : log)
            if (line.starts_with("[error]"))
                errors.push_back(line);
        return errors;
    }
};

TEST_F(CatalogueLockTest, WritersWaitForAShortLockAndTheCrawlLosesNothing)
{
    LinkDB db(path);
    const double seconds = crawl_with_lock_held(3000, db);
    EXPECT_GE(seconds, 3.0);  // the writers did wait for the lock
    EXPECT_TRUE(error_lines().empty()) << error_lines().front();
    const Counts c = db.counts();
    EXPECT_EQ(c.total, PAGES);
    EXPECT_EQ(c.visited, PAGES);
    EXPECT_EQ(c.ok, PAGES);
}

TEST_F(CatalogueLockTest, ALockBeyondTheBusyWaitIsLoggedAndRecordedAndTheCrawlEnds)
{
    LinkDB db(path);
    // Longer than the store's busy wait (30 s), shorter than two of them: a worker's write
    // fails, and its record of the failure waits until the lock is gone.
    crawl_with_lock_held(33'000, db);
    const auto errors = error_lines();
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("database is locked"), std::string::npos) << errors.front();
    bool recorded = false;
    for (const LinkRow& row : db.fetch_all()) {
        if (row[Column::was_visited].as_int() == 1 && row[Column::visit_ok].as_int() == 0) {
            EXPECT_NE(row[Column::error_text].as_text().find("database is locked"),
                      std::string::npos);
            recorded = true;
        }
    }
    EXPECT_TRUE(recorded);
    // The catalogue is whole and writable again.
    EXPECT_TRUE(db.insert_link("https://after.example/", "https://after.example/", "seed", "seed",
                               "after.example", "https", "/", "", "", "seed", false, 0));
}

}  // namespace
}  // namespace sitelark
