// Crawls whose disk fills up or fails: the child crawl runs under strace, which makes SQLite's
// writes or syncs fail with ENOSPC or EIO from some call on. The process must end on its own
// (no crash, no hang), say what failed in its log, and leave a catalogue that passes the
// integrity check and opens again with every row in a state of the row life cycle.

#include "CatalogueChecks.h"
#include "catalogue/LinkDB.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

constexpr int PAGES = 300;

struct DiskFault {
    const char* name;
    const char* syscalls;  // traced and failed
    const char* inject;    // strace's inject expression
    const char* message;   // SQLite's word for it, in the log; "" when none is bound to show
};

std::ostream& operator<<(std::ostream& out, const DiskFault& f)
{
    return out << f.name;
}

bool strace_works()
{
    return std::system("strace -f -o /dev/null true >/dev/null 2>&1") == 0;
}

class DiskFaultTest : public ::testing::TestWithParam<DiskFault> {};

TEST_P(DiskFaultTest, TheCrawlEndsLogsTheFailureAndLeavesAWholeCatalogue)
{
    if (!strace_works())
        GTEST_SKIP() << "strace is missing or may not trace here";
    const DiskFault& fault = GetParam();
    test::LocalSite site;
    site.server().Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        std::string html;
        for (int k = 1; k <= 3; ++k)
            html += "<a href=\"/p/" + std::to_string((n * 3 + k) % PAGES) + "\">p</a>";
        res.set_content(html, "text/html");
    });
    site.start();
    test::TempDir dir;
    const std::string db_path = dir.file("sitelark.db");
    const std::string log_path = dir.file("crawl.log");
    const std::string seed = site.url("/p/0");
    const std::string trace = std::string("trace=") + fault.syscalls;
    const std::string inject = std::string("inject=") + fault.inject;

    // LeakSanitizer cannot run under ptrace: a sanitized child leaves leak checks to the others.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ASAN_OPTIONS="))
            env.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"strace", "-f",    "-o",   "/dev/null",          "-e",
                                     trace,    "-e",    inject, SITELARK_CRAWL_CHILD, seed,
                                     db_path,  log_path};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execvpe("strace", argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the crawl did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(log_path);
    std::stringstream log;
    log << in.rdbuf();
    // strace passes the child's exit status on: 0 after a crawl, 1 when it could not start.
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status) << "\n" << log.str();
    EXPECT_LE(WEXITSTATUS(status), 1) << log.str();
    if (*fault.message) {
        EXPECT_NE(log.str().find(fault.message), std::string::npos) << log.str();
    }

    EXPECT_EQ(test::integrity_check(db_path), "ok");
    std::map<std::string, test::RowState> states;
    std::string bad_row;
    ASSERT_TRUE(test::read_row_states(db_path, states, &bad_row));
    EXPECT_EQ(bad_row, "");
    EXPECT_EQ(test::history_check(db_path), "");
    LinkDB reopened(db_path);
    EXPECT_EQ(reopened.fetch_all().size(), states.size());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFaultTest,
    ::testing::Values(
        DiskFault{"DiskFullForGood", "pwrite64", "pwrite64:error=ENOSPC:when=60+",
                  "database or disk is full"},
        DiskFault{"DiskFullNowAndThen", "pwrite64", "pwrite64:error=ENOSPC:when=60+7",
                  "database or disk is full"},
        DiskFault{"WritesFailWithEio", "pwrite64", "pwrite64:error=EIO:when=60+", "disk I/O error"},
        DiskFault{"SyncsFailWithEio", "fsync,fdatasync", "fsync,fdatasync:error=EIO:when=2+", ""}),
    [](const auto& one) { return std::string(one.param.name); });

}  // namespace
}  // namespace sitelark
