#pragma once
// sitelark-check run as a child process, as a script or a CI job runs it: what the tests of the
// program share.
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sitelark::check_test {

using test::LocalSite;
using test::TempDir;
using Clock = std::chrono::steady_clock;

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<char*> argv_of(std::vector<std::string>& args,
                                  const char* program = SITELARK_CHECK_PROGRAM)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

/// The program running with stdout and stderr in files of `dir` (so neither is a terminal).
class Child {
public:
    Child(const TempDir& dir, std::vector<std::string> args,
          const char* program = SITELARK_CHECK_PROGRAM)
        : _out(dir.file("stdout.txt")),
          _err(dir.file("stderr.txt"))
    {
        std::vector<char*> argv = argv_of(args, program);
        _pid = ::fork();
        if (_pid == 0) {
            const int out = ::open(_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child()
    {
        if (_pid > 0 && !_status) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }

    void signal(int number) const { ::kill(_pid, number); }

    /// The exit status (128 + the signal when it was killed); -1 when it ran beyond a minute
    /// (it is killed then).
    int wait()
    {
        const auto until = Clock::now() + std::chrono::seconds(60);
        int status = 0;
        while (::waitpid(_pid, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *_status;
    }
    std::string out() const { return read_file(_out); }
    std::string err() const { return read_file(_err); }

private:
    std::string _out;
    std::string _err;
    pid_t _pid = -1;
    std::optional<int> _status;
};

struct Finished {
    int status;
    std::string out;
    std::string err;
};

inline Finished run(const TempDir& dir, std::vector<std::string> args,
                    const char* program = SITELARK_CHECK_PROGRAM)
{
    Child child(dir, std::move(args), program);
    const int status = child.wait();
    return {status, child.out(), child.err()};
}

inline std::string page(const std::vector<std::string>& links)
{
    std::string html = "<html><head><title>t</title></head><body>";
    for (const std::string& l : links) {
        html += "<a href=\"" + l + "\">x</a>";
    }
    return html + "</body></html>";
}

/// Serves `path` after `delay`, with links to `links`.
inline void slow_page(LocalSite& site, const std::string& path, std::vector<std::string> links,
                      std::chrono::milliseconds delay)
{
    site.server().Get(path, [&site, links, delay](const httplib::Request&, httplib::Response& res) {
        const auto until = Clock::now() + delay;
        while (Clock::now() < until && !site.closing()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        res.set_content(page(links), "text/html");
    });
}

/// A seed "/" that links `count` pages "/p0", "/p1", ..., each answered after `delay` with no
/// links; their paths. The site is not started.
inline std::vector<std::string> slow_pages(LocalSite& site, int count,
                                           std::chrono::milliseconds delay)
{
    std::vector<std::string> pages;
    for (int i = 0; i < count; ++i) {
        pages.push_back("/p" + std::to_string(i));
    }
    slow_page(site, "/", pages, std::chrono::milliseconds(0));
    for (const std::string& p : pages) {
        slow_page(site, p, {}, delay);
    }
    return pages;
}

}  // namespace sitelark::check_test
