// What sitelark-check writes for CI and for terminals: GitHub Actions annotations, colour, and
// the progress line's count of errors.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

// Collects the lines that GitHub Actions reads as workflow commands, those that start with "::".
// They are sorted because the test compares them as a whole and the order in which links are
// reported is not its concern.
std::vector<std::string> annotations_in(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("::")) {
            lines.push_back(line);
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(CheckOutput, GithubAnnotationsNameEachBrokenLinkAndLinkingPage)
{
    TempDir dir;
    LocalSite site;
    // /a links to /missing under two fragments. That gives one annotation and not two, as there is
    // one for each pair of target and linking page.
    site.page("/", page({"/a", "/missing"}))
        .page("/a", page({"/missing#one", "/missing#two", "/err"}));
    site.page("/err", "oops", "text/plain", 500);
    site.start();
    // The runs below use `--fail-on 4xx`, so the 404 is an error while the 500, broken but not
    // counted, is only a warning.
    std::vector<std::string> expected{
        "::error title=Broken link::404 Not Found: " + site.url("/missing") + " linked from " +
            site.url("/"),
        "::error title=Broken link::404 Not Found: " + site.url("/missing") + " linked from " +
            site.url("/a"),
        "::warning title=Broken link::500 Internal Server Error: " + site.url("/err") +
            " linked from " + site.url("/a"),
    };
    std::sort(expected.begin(), expected.end());
    struct Case {
        const char* github_actions;  ///< the variable's value, nullptr for unset
        std::vector<std::string> flags;
        bool annotated;
    };
    // The variable turns annotations on when it is "true" and not when it is "false". An explicit
    // --format wins over it in both directions, and --quiet does not silence annotations.
    const Case cases[] = {
        {nullptr, {"--format", "github"}, true}, {"true", {}, true},   {"true", {"--quiet"}, true},
        {"true", {"--format", "text"}, false},   {nullptr, {}, false}, {"false", {}, false},
    };
    ::unsetenv("GITHUB_ACTIONS");  // as when run on GitHub Actions itself
    for (const Case& c : cases) {
        // The variable is set in this process, where the child inherits it through fork, and is
        // removed again right after the run so that the next case starts without it.
        if (c.github_actions) {
            ::setenv("GITHUB_ACTIONS", c.github_actions, 1);
        }
        std::vector<std::string> args = c.flags;
        args.insert(args.end(),
                    {"--fresh", "--fail-on", "4xx", "--db", dir.file("g.db"), site.url()});
        const Finished r = run(dir, args);
        ::unsetenv("GITHUB_ACTIONS");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(annotations_in(r.out), c.annotated ? expected : std::vector<std::string>{})
            << testing::PrintToString(c.flags) << r.out;
        // A single escape byte would mean colour codes in a file.
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "no colour into a file";
    }
}

/// The checker's output on a terminal, with NO_COLOR set to `no_colour` unless nullptr.
std::string on_a_terminal(std::vector<std::string> args, const char* no_colour)
{
    // The pointers lead into the strings of `args`, which must stay unchanged until the exec.
    std::vector<char*> argv = argv_of(args);
    int master = -1;
    // The child gets a new pseudo-terminal as its standard input, output and error, so it sees a
    // terminal. What it writes to either stream arrives mixed on `master`.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (no_colour) {
            ::setenv("NO_COLOR", no_colour, 1);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string screen;
    char buffer[4096];
    // The output is drained before waitpid(): a child blocked on a full terminal buffer would
    // never end. When the fork failed, `pid > 0` skips the read and the result is empty.
    for (ssize_t n; pid > 0 && (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        screen.append(buffer, static_cast<std::size_t>(n));  // ends with EIO once the child ends
    }
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    return screen;
}

TEST(CheckOutput, ATerminalGetsColourUnlessNoColorAndTheProgressLineCountsBrokenStatuses)
{
    TempDir dir;
    LocalSite site;
    // /missing is the first link and is answered at once, the others after 400 ms each. With one
    // worker about 1.2 seconds of crawling are left after the 404, time for the progress line to
    // show it.
    slow_page(site, "/", {"/missing", "/1", "/2", "/3"}, std::chrono::milliseconds(0));
    site.page("/missing", "gone", "text/plain", 404);
    for (const char* p : {"/1", "/2", "/3"}) {
        slow_page(site, p, {}, std::chrono::milliseconds(400));
    }
    site.start();
    const std::string red = "\x1b[31m404 Not Found\x1b[0m";
    // The cast gives the list one element type, since nullptr and a string literal would not agree
    // on one.
    for (const char* no_colour : {static_cast<const char*>(nullptr), "1", ""}) {
        const std::string screen = on_a_terminal(
            {"--fresh", "--workers", "1", "--db", dir.file("t.db"), site.url()}, no_colour);
        // NO_COLOR set to an empty string counts as not set, so the third run is coloured like the
        // first.
        const bool coloured = no_colour == nullptr || *no_colour == '\0';
        EXPECT_EQ(screen.find(red) != std::string::npos, coloured) << screen;
        // The text must be there without colour too; otherwise the check above would pass on
        // output that lacks it.
        EXPECT_NE(screen.find("404 Not Found"), std::string::npos) << screen;
        // The 404 is counted as soon as it is found, while the slow pages are fetched.
        EXPECT_NE(screen.find(", 1 error, "), std::string::npos) << screen;
    }
}

}  // namespace
}  // namespace sitelark
