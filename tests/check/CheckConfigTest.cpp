// sitelark-check's flags from a TOML file and its ignore file, run in a folder of their own.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

/// Runs the checker with `args` in the folder `cwd`.
Finished run_in(const TempDir& dir, const std::string& cwd, const std::vector<std::string>& args)
{
    // A shell is started because run() cannot set a working folder: the `cd` makes relative names
    // such as c.db, and the config and ignore files, resolve in `cwd`. The `exec` replaces the
    // shell, so the status that comes back is the checker's. Each argument is wrapped in single
    // quotes, so none may contain one.
    std::string command = "cd '" + cwd + "' && exec '" SITELARK_CHECK_PROGRAM "'";
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
    // stdout.txt and stderr.txt still go into `dir`, whatever `cwd` is.
    return run(dir, {"-c", command}, "/bin/sh");
}

// The parts of a run that must not depend on whether the settings came from flags or from files.
struct Outcome {
    int status;
    nlohmann::json broken;
    nlohmann::json settings;
};

TEST(CheckConfig, AConfigFileAndAnIgnoreFileEqualTheSameFlags)
{
    TempDir dir;
    LocalSite site;
    // With a 404 accepted and /skip-me excluded, the 500 of /err is the one broken link left.
    site.page("/", page({"/a", "/skip-me", "/err", "/gone"}))
        .page("/a", "<p>a</p>")
        .page("/skip-me", "no", "text/plain", 404)
        .page("/err", "oops", "text/plain", 500)
        .page("/gone", "gone", "text/plain", 404);
    site.start();
    const std::string flags_dir = dir.file("flags");
    const std::string files_dir = dir.file("files");
    std::filesystem::create_directories(flags_dir);
    std::filesystem::create_directories(files_dir);
    std::ofstream(files_dir + "/sitelark-check.toml")
        << "# the team's settings\nworkers = 2\nfail-on = [\"4xx\"]\naccept = \"404\"\n"
           "warn-redirects = true\n";
    // A comment, a blank line and a pattern with blanks around it: this equals `--exclude
    // skip-me$` only if the first two are skipped and the third is trimmed.
    std::ofstream(files_dir + "/.sitelarkignore") << "# not ours\n\n  skip-me$  \n";
    // The relative --db and --report names give each folder its own catalogue and report, so the
    // two runs share nothing but the site.
    auto outcome = [&](const std::string& cwd, std::vector<std::string> args) {
        args.insert(args.end(), {"--db", "c.db", "--report", "c.json", site.url()});
        const Finished r = run_in(dir, cwd, args);
        const auto json = nlohmann::json::parse(read_file(cwd + "/c.json"));
        return Outcome{r.status, json["broken_links"], json["crawl"]["settings"]};
    };
    const Outcome by_flags =
        outcome(flags_dir, {"--workers", "2", "--fail-on", "4xx", "--accept", "404",
                            "--warn-redirects", "--exclude", "skip-me$"});
    const Outcome by_files = outcome(files_dir, {});
    EXPECT_EQ(by_flags.status, 0);  // the 500 is broken but not counted
    EXPECT_EQ(by_files.status, by_flags.status);
    EXPECT_EQ(by_files.broken, by_flags.broken);
    EXPECT_EQ(by_files.settings, by_flags.settings);
    ASSERT_EQ(by_files.broken.size(), 1U);
    EXPECT_EQ(by_files.broken[0]["url"], site.url("/err"));
    // --config names another file; the command line wins over it.
    std::ofstream(dir.file("other.toml")) << "fail-on = [\"5xx\"]\n";
    // /err answers 500, which other.toml counts, hence 1. --fresh is needed as c.db already holds
    // the crawl of the earlier run in this folder.
    EXPECT_EQ(outcome(files_dir, {"--fresh", "--config", dir.file("other.toml")}).status, 1);
    EXPECT_EQ(outcome(files_dir, {"--fresh", "--fail-on", "failed"}).status, 0);
}

TEST(CheckConfig, BadConfigAndIgnoreFilesAreUsageErrorsNamingTheLine)
{
    TempDir dir;
    struct Case {
        std::string toml;
        std::string ignore;
        std::string said;
    };
    const Case cases[] = {
        {"bogus = 1\n", "", "bogus"},
        {"workers = 0\n", "", "workers"},
        {"", "# fine\n(unclosed\n", ".sitelarkignore:2"},
    };
    for (const Case& c : cases) {
        // Both files are rewritten for each case. An empty string truncates the file, so nothing
        // of the case before stays behind.
        std::ofstream(dir.file("sitelark-check.toml")) << c.toml;
        std::ofstream(dir.file(".sitelarkignore")) << c.ignore;
        const Finished r = run_in(dir, dir.path(), {"http://127.0.0.1:9/"});
        EXPECT_EQ(r.status, 2) << c.toml << c.ignore << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // No --db is given, so a catalogue would appear under its default name in this folder; the bad
    // files are refused before one is made.
    EXPECT_FALSE(std::filesystem::exists(dir.file("sitelark.db")));
}

}  // namespace
}  // namespace sitelark
