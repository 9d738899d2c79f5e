// sitelark-check's inputs other than one seed URL: a folder of the site's files, and a list of
// URLs.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

void write(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

/// The broken targets of a JSON report, each with its linking pages.
std::set<std::pair<std::string, std::string>> broken_of(const std::string& json_path)
{
    const auto json = nlohmann::json::parse(read_file(json_path));
    std::set<std::pair<std::string, std::string>> found;
    for (const char* key : {"broken_links", "failed_external_links"}) {
        for (const auto& link : json[key]) {
            for (const auto& from : link["linked_from"]) {
                found.emplace(link["url"], from["url"]);
            }
        }
    }
    return found;
}

TEST(CheckInputs, AFolderIsCheckedAsTheSiteItIsPublishedAs)
{
    TempDir dir;
    const std::string site = dir.file("public");
    write(site + "/index.html",
          page({"docs", "https://example.org/docs/", "https://example.org/gone.html",
                "img/logo.png", "/missing/page.html", "/docs/index.html#intro"}));
    write(site + "/docs/index.html", "<h1 id=\"intro\">Docs</h1>" + page({"../img/logo.png"}));
    write(site + "/img/logo.png", "PNG");
    struct Case {
        std::vector<std::string> flags;
        std::string root;  ///< where the folder's pages are reported
    };
    // Without --site-url, example.org is another site: not fetched here (only local servers).
    const Case cases[] = {{{"--site-url", "https://example.org"}, "https://example.org/"},
                          {{"--external", "ignore"}, "http://localhost/"}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.flags;
        args.insert(args.end(),
                    {"--fresh", "--db", dir.file("f.db"), "--report", dir.file("f.json"), site});
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        std::set<std::pair<std::string, std::string>> expected{
            {c.root + "missing/page.html", c.root}};
        // An absolute link to the published site is a file of the folder only with --site-url.
        if (c.flags.front() == "--site-url") {
            expected.emplace(c.root + "gone.html", c.root);
        }
        EXPECT_EQ(broken_of(dir.file("f.json")), expected) << r.out;
        const auto json = nlohmann::json::parse(read_file(dir.file("f.json")));
        EXPECT_EQ(json["crawl"]["seed"], c.root);
        EXPECT_TRUE(json["missing_anchors"].empty()) << json["missing_anchors"].dump();
    }
}

TEST(CheckInputs, AFolderIsRefusedWithAnotherSeedsFlags)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("public"));
    const std::vector<std::vector<std::string>> cases{
        {"--site-url", "ftp://example.org/", dir.file("public")},
        {"--site-url", "https://example.org/a.html", dir.file("public")},
        {"--site-url", "https://example.org/", "http://127.0.0.1:9/"},
    };
    for (std::vector<std::string> args : cases) {
        args.insert(args.begin(), {"--db", dir.file("x.db")});
        EXPECT_EQ(run(dir, args).status, 2) << testing::PrintToString(args);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.db")));
}

}  // namespace
}  // namespace sitelark
