// --report-only over several catalogues (a fleet of sites, each checked by its own job): one
// report of every site in each format, and one exit status over all of them.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

// Counts overlapping matches too, as each search starts one character after the last hit: "aa" is
// found twice in "aaa". An empty `what` matches at each position, which gives text.size() + 1.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(CheckFleet, OneReportOfEverySiteInEveryFormatAndOneVerdict)
{
    TempDir dir;
    LocalSite clean;
    clean.page("/", page({"/a"})).page("/a", page({}));
    clean.start();
    LocalSite broken;
    broken.page("/", page({"/missing"}));
    broken.start();
    const std::string a = dir.file("a.db");
    const std::string b = dir.file("b.db");
    const std::string c = dir.file("c.db");
    // Three separate checks fill the three catalogues. `a` and `c` come from the same server but
    // still count as two sites, because a site of the fleet is a catalogue. The broken one has to
    // exit with 1 here, or the later verdict would prove nothing.
    ASSERT_EQ(run(dir, {clean.url("/"), "--db", a, "-q"}).status, 0);
    ASSERT_EQ(run(dir, {broken.url("/"), "--db", b, "-q"}).status, 1);
    ASSERT_EQ(run(dir, {clean.url("/"), "--db", c, "-q"}).status, 0);

    // The order of the --db flags is the order of the sites in the reports. The broken site is put
    // in the middle, so its link can be checked against a section on either side.
    std::vector<std::string> args{"--report-only", "--db", a, "--db", b, "--db", c};
    // The extension of each path picks the format of that report.
    for (const char* ext : {"html", "md", "csv", "json", "xml"}) {
        args.insert(args.end(), {"--report", dir.file(std::string("fleet.") + ext)});
    }
    const Finished r = run(dir, args);
    EXPECT_EQ(r.status, 1) << r.err;  // one site's broken link fails the whole fleet
    EXPECT_NE(r.out.find("[" + b + "]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 sites, 1 failing the check"), std::string::npos) << r.out;
    const std::string missing = broken.url("/missing");

    // Sites as sections, each as its own report shows it; the broken link under its site.
    const std::string md = read_file(dir.file("fleet.md"));
    EXPECT_EQ(md.find("# Link report: 3 sites"), 0u);
    for (const std::string& db : {a, b, c}) {
        EXPECT_EQ(occurrences(md, "## Site " + db), 1u) << db;
    }
    // These two go together: a link that is absent gives npos, which passes the first comparison
    // and fails the second.
    EXPECT_GT(md.find(missing), md.find("## Site " + b));
    EXPECT_LT(md.find(missing), md.find("## Site " + c));

    const std::string html = read_file(dir.file("fleet.html"));
    EXPECT_EQ(occurrences(html, "<section id=\"site"), 3u);
    // Each site's ids are its own, and its links go to them.
    EXPECT_EQ(occurrences(html, " id=\"site2-broken\""), 1u);
    // The ids a report of one site uses, without a site prefix, must not occur, since they would
    // clash between the sections of one page.
    EXPECT_EQ(occurrences(html, " id=\"broken\""), 0u);
    EXPECT_EQ(occurrences(html, " href=\"#summary\""), 0u);
    EXPECT_GT(html.find(missing), html.find("<section id=\"site2\""));
    // The search starts at the second section, so this finds the link inside that section and
    // shows that it comes before the third.
    EXPECT_LT(html.find(missing, html.find("<section id=\"site2\"")),
              html.find("<section id=\"site3\""));

    const std::string csv = read_file(dir.file("fleet.csv"));
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "site,target,status,reason,internal,final_url,redirects,linking_page,link_kinds,"
              "links,fragments");
    EXPECT_EQ(occurrences(csv, "\r\n"), 2u) << csv;  // the header and the one broken link
    // The row begins right after the header's line end with the catalogue's path, then the target
    // and its status.
    EXPECT_NE(csv.find("\r\n" + b + "," + missing + ",404,"), std::string::npos) << csv;

    const auto json = nlohmann::json::parse(read_file(dir.file("fleet.json")));
    EXPECT_EQ(json["format"], "sitelark-check-fleet-report");
    EXPECT_EQ(json["passed"], false);
    EXPECT_EQ(json["sites_failing"], 1);
    ASSERT_EQ(json["sites"].size(), 3u);
    // Index 1 is `b`, the second --db on the command line.
    EXPECT_EQ(json["sites"][1]["catalogue"], b);
    EXPECT_EQ(json["sites"][1]["report"]["broken_links"][0]["url"], missing);
    EXPECT_EQ(json["sites"][2]["report"]["broken_links"].size(), 0u);

    const std::string xml = read_file(dir.file("fleet.xml"));
    EXPECT_EQ(occurrences(xml, "<testsuites "), 1u);
    // The blank after the tag name keeps `<testsuites ` out of this count.
    EXPECT_EQ(occurrences(xml, "<testsuite "), 3u);
    EXPECT_EQ(occurrences(xml, "<property name=\"catalogue\" value=\"" + b + "\"/>"), 1u);
    // Six tests: / and /a in each of `a` and `c`, / and /missing in `b`. Only /missing fails.
    EXPECT_NE(xml.find("<testsuites name=\"sitelark-check\" tests=\"6\" failures=\"1\""),
              std::string::npos)
        << xml;

    // Only clean sites: the fleet passes.
    EXPECT_EQ(run(dir, {"--report-only", "--db", a, "--db", c, "-q"}).status, 0);
}

TEST(CheckFleet, SeveralCataloguesAreForReportsOnly)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({}));
    site.start();
    // The .json name lets the last case pass this same path to --report: its extension is a valid
    // one, so the refusal can only be about the file being a catalogue.
    const std::string a = dir.file("a.json");  // a catalogue named as a report could be
    ASSERT_EQ(run(dir, {site.url("/"), "--db", a, "-q"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    // The cases differ in when they are refused. Two catalogues for a crawl are a usage error (2),
    // a catalogue that does not exist is a check that cannot run (3). The last case has both a
    // missing catalogue and a report over an existing one, and its 2 shows that the report path is
    // judged first.
    const std::vector<Case> cases{
        {{site.url("/"), "--db", dir.file("x.db"), "--db", dir.file("y.db")},
         2,
         "several catalogues are for --report-only"},
        {{"--report-only", "--db", a, "--db", dir.file("none.db")}, 3, "no catalogue at"},
        {{"--report-only", "--db", dir.file("none.db"), "--db", a, "--report", a},
         2,
         "is the catalogue"},
    };
    for (const Case& c : cases) {
        const Finished r = run(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sitelark
