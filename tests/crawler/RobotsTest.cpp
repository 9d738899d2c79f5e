/*
 * Checks how robots.txt text is turned into rules and how those rules judge a path. Most tests
 * parse a small file with RobotsRules::parse() and ask allowed() about single paths, and others
 * read the crawl delay or call the pattern matcher directly. The size tests build files whose
 * bytes fall exactly on MAX_ROBOTS_BYTES, since the rule there depends on whether a line is
 * complete at the limit.
 */
#include "crawler/Robots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitelark {
namespace {

struct PathCase {
    const char* path;
    bool allowed;
};

// One file and the verdicts expected from it. The name is printed with a failing path, as all
// cases run in a single test.
struct RobotsCase {
    const char* name;
    std::string file;
    std::vector<PathCase> paths;
};

TEST(RobotsRules, FollowsTheRulesOfRfc9309)
{
    // The length of the matching pattern decides, not the order of the lines. With /, /p and /p/q,
    // the path /pa matches / and /p, and the longer allow wins. /p/qr/s matches all three, and the
    // disallow of /p/q wins. Patterns are prefixes unless $ ends them, so /fish* also covers
    // /fishing/x. Only the exact path /robots.txt is exempt, not the same path with a query.
    const std::vector<RobotsCase> cases = {
        {"the group naming the product token wins over *",
         "User-agent: *\nDisallow: /\n\nUser-agent: Sitelark\nDisallow: /private\n",
         {{"/public", true}, {"/private/x", false}}},
        {"the token is compared without case and ends at a version",
         "User-agent: SITELARK/2.0\nDisallow: /a\n",
         {{"/a", false}, {"/b", true}}},
        {"a name that only begins with the token is another crawler",
         "User-agent: SitelarkBot\nDisallow: /\n",
         {{"/a", true}}},
        {"groups naming the token are merged",
         "User-agent: sitelark\nDisallow: /a\n\nUser-agent: other\nDisallow: /b\n\n"
         "User-agent: Sitelark\nDisallow: /c\n",
         {{"/a", false}, {"/b", true}, {"/c", false}}},
        {"several user-agent lines open one group",
         "User-agent: other\nUser-agent: Sitelark\nDisallow: /a\nUser-agent: x\nDisallow: /b\n",
         {{"/a", false}, {"/b", true}}},
        {"* applies when no group names the token",
         "User-agent: other\nDisallow: /a\n\nUser-agent: *\nDisallow: /b\n",
         {{"/a", true}, {"/b", false}}},
        {"no group for us: everything allowed", "User-agent: other\nDisallow: /\n", {{"/", true}}},
        {"the longest match wins",
         "User-agent: *\nDisallow: /\nAllow: /p\nDisallow: /p/q\n",
         {{"/x", false}, {"/p", true}, {"/pa", true}, {"/p/q", false}, {"/p/qr/s", false}}},
        {"of two matches as long, the allow wins",
         "User-agent: *\nDisallow: /x\nAllow: /x\n",
         {{"/x", true}}},
        {"* matches any run and $ the end",
         "User-agent: *\nDisallow: /*.pdf$\nDisallow: /fish*\nDisallow: /*?sort=\n",
         {{"/a/b.pdf", false},
          {"/a/b.pdf?x=1", true},
          {"/a.pdfs", true},
          {"/fish", false},
          {"/fishing/x", false},
          {"/Fish", true},
          {"/list?sort=1", false},
          {"/list?page=1", true}}},
        {"$ alone anchors the whole path",
         "User-agent: *\nDisallow: /$\n",
         {{"/", false}, {"", false}, {"/a", true}}},
        {"an anchor after a star matches at the end only",
         "User-agent: *\nDisallow: /a*b$\n",
         {{"/ab", false}, {"/axxb", false}, {"/abx", true}, {"/ba", true}}},
        {"an empty disallow is no rule", "User-agent: *\nDisallow:\n", {{"/", true}}},
        {"robots.txt itself is always allowed",
         "User-agent: *\nDisallow: /\n",
         {{"/robots.txt", true}, {"/robots.txt?x", false}}},
        {"escapes are compared decoded, except reserved characters",
         "User-agent: *\nDisallow: /%7ejoe\nDisallow: /a%2Fb\nDisallow: /\xC3\xA4\n",
         {{"/~joe/x", false},
          {"/%7Ejoe", false},
          {"/a/b", true},
          {"/a%2fb", false},
          {"/%C3%A4", false},
          {"/%c3%a4", false}}},
        {"comments, CR LF, spaces around keys and a byte order mark",
         "\xEF\xBB\xBFuser-agent : * # everyone\r\nDISALLOW :  /x # not /y\r\n",
         {{"/x", false}, {"/y", true}}},
        {"garbage lines, unknown keys and rules before any group are ignored",
         "Disallow: /early\n<html><body>\nUser-agent: *\nDisallow /nocolon\nSitemap: /s.xml\n"
         "Noindex: /n\nDisallow: /late\n\x01\xFF\xFE:\n",
         {{"/early", true}, {"/nocolon", true}, {"/n", true}, {"/late", false}}},
        {"a sitemap line does not end the group",
         "User-agent: *\nSitemap: /s\nDisallow: /a\n",
         {{"/a", false}}},
    };
    for (const RobotsCase& c : cases) {
        const RobotsRules rules = RobotsRules::parse(c.file);
        for (const PathCase& p : c.paths)
            EXPECT_EQ(rules.allowed(p.path), p.allowed) << c.name << ": " << p.path;
    }
}

TEST(RobotsRules, ReadsCrawlDelayOfTheMatchedGroupWithinItsCap)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(RobotsRules::parse("User-agent: *\nCrawl-delay: 2.5\n").crawl_delay(),
              milliseconds(2500));
    // The delay line ends the group for *, so the next user-agent line opens a new one even
    // without a blank line between them. The named group's 0.25 seconds then replace the general
    // 1.
    EXPECT_EQ(RobotsRules::parse("User-agent: *\nCrawl-delay: 1\nUser-agent: Sitelark\n"
                                 "Crawl-delay: 0.25\n")
                  .crawl_delay(),
              milliseconds(250));
    // A huge delay is lowered to the cap and not discarded, whereas the negative or unreadable
    // values below give no delay at all.
    EXPECT_EQ(RobotsRules::parse("User-agent: *\nCrawl-delay: 1e9\n").crawl_delay(),
              MAX_CRAWL_DELAY);
    for (const char* bad : {"-1", "soon", "", "nan"})
        EXPECT_FALSE(
            RobotsRules::parse(std::string("User-agent: *\nCrawl-delay: ") + bad).crawl_delay())
            << bad;
}

TEST(RobotsRules, ReadsOnlyTheFirst500KiB)
{
    std::string file = "User-agent: *\nDisallow: /early\n";
    // A comment as long as the whole limit, so the rule after it lies beyond the limit whatever
    // comes before.
    file += std::string(MAX_ROBOTS_BYTES, '#');
    file += "\nDisallow: /late\n";
    const RobotsRules rules = RobotsRules::parse(file);
    EXPECT_FALSE(rules.allowed("/early"));
    EXPECT_TRUE(rules.allowed("/late"));
}

TEST(RobotsRules, ALineCutByTheLimitIsNotRead)
{
    // "Disallow: /private" with the limit right after its "/": read, it would disallow all.
    const std::string head = "User-agent: *\nDisallow: /early\n";
    const std::string cut = "Disallow: /";
    // Sized so that head, padding and cut together fill the limit exactly. The 2 stands for the
    // "#" and the newline around the x characters. The assertion below guards this sum, without
    // which the test would prove nothing.
    const std::string padding =
        "#" + std::string(MAX_ROBOTS_BYTES - head.size() - cut.size() - 2, 'x') + "\n";
    const std::string file = head + padding + cut + "private\nDisallow: /late\n";
    ASSERT_EQ((head + padding + cut).size(), MAX_ROBOTS_BYTES);
    // As the whole file and as a fetch leaves it: cut one byte beyond the limit.
    for (const std::string& text : {file, file.substr(0, MAX_ROBOTS_BYTES + 1)}) {
        const RobotsRules rules = RobotsRules::parse(text);
        EXPECT_FALSE(rules.allowed("/early"));
        // The cut rule is dropped entirely: kept as "Disallow: /" it would refuse this path, and
        // completed from beyond the limit it would refuse /private.
        EXPECT_TRUE(rules.allowed("/"));
        EXPECT_TRUE(rules.allowed("/private"));
        EXPECT_TRUE(rules.allowed("/late"));
    }
    // A last line that ends right at the limit is whole, and read.
    const std::string line = "Disallow: /priv\n";
    // The same sum with a complete line, so that its newline is the last byte within the limit and
    // "#more" starts right at MAX_ROBOTS_BYTES.
    const std::string filler =
        "#" + std::string(MAX_ROBOTS_BYTES - head.size() - line.size() - 2, 'x') + "\n";
    const std::string whole = head + filler + line + "#more\n";
    ASSERT_EQ(whole.find("#more"), MAX_ROBOTS_BYTES);
    EXPECT_FALSE(RobotsRules::parse(whole).allowed("/private"));
}

TEST(RobotsRules, AllowAllAndDisallowAll)
{
    EXPECT_TRUE(RobotsRules::allow_all().allowed("/anything"));
    EXPECT_FALSE(RobotsRules::disallow_all().allowed("/"));
    EXPECT_FALSE(RobotsRules::disallow_all().allowed("/a?b"));
    // The exemption of robots.txt holds even when everything is disallowed.
    EXPECT_TRUE(RobotsRules::disallow_all().allowed("/robots.txt"));
}

TEST(RobotsRules, HostilePatternsStayFast)
{
    // Many stars against a long path that almost matches: each piece is searched once.
    std::string pattern = "/";
    // Gives 2000 pieces separated by stars. A matcher that backtracked over every star would try a
    // vast number of splits before giving up on a path of 100000 letters without a final b.
    for (int i = 0; i < 2000; ++i)
        pattern += "a*";
    pattern += "b$";
    const std::string path = "/" + std::string(100000, 'a');
    EXPECT_FALSE(robots_pattern_matches(pattern, path));
    // The same path with a b at its end matches, so the refusal above came from the anchor and not
    // from a limit on length.
    EXPECT_TRUE(robots_pattern_matches(pattern, path + "b"));
}

}  // namespace
}  // namespace sitelark
