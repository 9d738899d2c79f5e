#include "report/ReportData.h"
#include "report/ReportFile.h"
#include "support/TempDir.h"

#include "ReportFixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace sitelark {
namespace {

using test::HOSTILE_PAGE;
using test::HOSTILE_URL;
using test::sample_report;
using test::TempDir;

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Splits RFC 4180 text into records of fields (quoted fields may hold commas, quotes, breaks).
std::vector<std::vector<std::string>> parse_csv(const std::string& text)
{
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string& field = records.back().back();
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            records.emplace_back(1);
        } else {
            field += c;
        }
    }
    if (records.back().size() == 1 && records.back().front().empty()) {
        records.pop_back();
    }
    return records;
}

std::size_t count(const std::string& text, std::string_view what)
{
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) {
        ++n;
    }
    return n;
}

TEST(ReportFormat, ChosenByExtension)
{
    const std::vector<std::pair<std::string, std::optional<ReportFormat>>> cases{
        {"r.html", ReportFormat::html},   {"dir.v2/R.HTM", ReportFormat::html},
        {"r.md", ReportFormat::markdown}, {"r.csv", ReportFormat::csv},
        {"r.json", ReportFormat::json},   {"junit.xml", ReportFormat::junit},
        {"r.txt", std::nullopt},          {"html", std::nullopt},
        {"r.html.bak", std::nullopt},     {"", std::nullopt},
    };
    for (const auto& [path, format] : cases) {
        EXPECT_EQ(report_format_for(path), format) << path;
    }
}

TEST(ReportFile, FailureNamesThePathAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string missing_folder = dir.file("no/such/folder/r.html");
    try {
        write_report(sample_report(), missing_folder);
        FAIL() << "no error";
    } catch (const ReportError& e) {
        EXPECT_NE(std::string(e.what()).find(missing_folder), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
    // A folder where the report should go: the rename fails, the temporary file goes.
    std::filesystem::create_directory(dir.file("taken.json"));
    EXPECT_THROW(write_report(sample_report(), dir.file("taken.json")), ReportError);
    EXPECT_THROW(write_report(sample_report(), dir.file("r.txt")), ReportError);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);  // only taken.json
}

TEST(ReportFile, ReplacesAnExistingReportWhole)
{
    TempDir dir;
    const std::string path = dir.file("r.csv");
    std::ofstream(path) << std::string(100000, 'x');
    write_report(sample_report(), path);
    const std::string text = read_file(path);
    EXPECT_TRUE(text.starts_with("target,status,")) << text.substr(0, 40);
    EXPECT_EQ(text.find('x' + std::string(10, 'x')), std::string::npos);
}

/// The sample with more links to missing.html: three from about.html (two fragments, two
/// kinds), and one from a page whose URL is a script.
ReportData grouped_report()
{
    ReportData data = sample_report();
    auto& pages = data.broken[0].pages;
    pages.insert(pages.begin() + 1, {{"http://127.0.0.1:8/about.html", "anchor", "one"},
                                     {"http://127.0.0.1:8/about.html", "anchor", "two"}});
    pages.push_back({"javascript:alert(3)", "anchor", ""});
    return data;
}

/// Every value of the attribute `name` in `html`.
std::vector<std::string> attribute_values(const std::string& html, const std::string& name)
{
    std::vector<std::string> values;
    const std::string key = " " + name + "=\"";
    for (auto at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
        const std::size_t begin = at + key.size();
        values.push_back(html.substr(begin, html.find('"', begin) - begin));
    }
    return values;
}

TEST(HtmlReport, EscapesSiteTextAndLinksOnlyWebPages)
{
    TempDir dir;
    const std::string path = dir.file("r.html");
    write_html_report(grouped_report(), path);
    const std::string html = read_file(path);

    // Exactly our own elements: no script, image or external resource, whatever the site said.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find(" src=\""), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(html.find("&quot;&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    // The control character is dropped and the stray byte shown as U+FFFD.
    EXPECT_EQ(html.find('\x01'), std::string::npos);
    EXPECT_EQ(html.find('\xff'), std::string::npos);
    EXPECT_NE(html.find("e`\xEF\xBF\xBD"), std::string::npos);

    // Links are jumps inside the page or web pages, escaped; the script URL is text.
    const std::vector<std::string> hrefs = attribute_values(html, "href");
    EXPECT_GT(hrefs.size(), 10u);
    for (const std::string& href : hrefs) {
        EXPECT_TRUE(href.starts_with("#") || href.starts_with("http://")) << href;
        EXPECT_EQ(href.find_first_of("<>\""), std::string::npos) << href;
    }
    EXPECT_NE(html.find("<td>javascript:alert(3)</td>"), std::string::npos);
    EXPECT_NE(html.find("<a href=\"http://127.0.0.1:8/&quot;&gt;&lt;img src=x "
                        "onerror=alert(2)&gt;\">"),
              std::string::npos);
    // Every jump lands on a section.
    const std::vector<std::string> ids = attribute_values(html, "id");
    for (const std::string& href : hrefs) {
        if (href.starts_with("#")) {
            EXPECT_NE(std::find(ids.begin(), ids.end(), href.substr(1)), ids.end()) << href;
        }
    }
}

TEST(HtmlReport, GroupsByTargetThenLinkingPageWithASummaryOfSections)
{
    TempDir dir;
    const std::string path = dir.file("r.html");
    write_html_report(grouped_report(), path);
    const std::string html = read_file(path);

    // The summary's counts are the other formats': four broken links, one of them external.
    const std::size_t summary = html.find("<nav class=\"summary\"");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_NE(html.find("Failing the check: 4", summary), std::string::npos);
    EXPECT_NE(html.find("<a href=\"#broken\">Broken links</a>: 4", summary), std::string::npos);
    EXPECT_NE(html.find("(3 on the site, 1 external; 6 linking pages to fix)", summary),
              std::string::npos);
    EXPECT_NE(html.find("<a href=\"#redirects\">Redirects</a>: 1", summary), std::string::npos);
    EXPECT_NE(html.find("<h2 id=\"broken\">Broken links (4)</h2>"), std::string::npos);

    // One row per linking page: about.html's three links in one, with their kinds, count and
    // fragments.
    const std::size_t target = html.find("http://127.0.0.1:8/missing.html</a></code></h4>");
    ASSERT_NE(target, std::string::npos);
    const std::string section = html.substr(target, html.find("</table>", target) - target);
    EXPECT_NE(section.find("404 Not Found"), std::string::npos);
    EXPECT_EQ(count(section, "<tr><td>"), 3u) << section;
    EXPECT_NE(section.find(">http://127.0.0.1:8/</a></td><td>anchor</td><td>1</td><td></td>"),
              std::string::npos);
    EXPECT_NE(section.find(">http://127.0.0.1:8/about.html</a></td><td>anchor, image</td>"
                           "<td>3</td><td>#one #two #top</td>"),
              std::string::npos)
        << section;

    // The sections in order: broken links (the site's, then external ones), missing anchors,
    // redirects, robots.txt, slowest pages.
    std::size_t last = summary;
    for (const char* id : {"broken", "broken-internal", "broken-external", "anchors", "redirects",
                           "robots", "slowest"}) {
        const std::size_t at = html.find(std::string("id=\"") + id + "\"");
        ASSERT_NE(at, std::string::npos) << id;
        EXPECT_GT(at, last) << id;
        last = at;
    }
    const std::size_t gone = html.find(">http://127.0.0.2:8/old</a>");
    EXPECT_GT(gone, html.find("id=\"broken-external\""));
    EXPECT_LT(gone, html.find("id=\"anchors\""));
    EXPECT_NE(html.find("after 2 redirects (first answer 301) to <code>http://127.0.0.2:8/newer"),
              std::string::npos);
    EXPECT_NE(html.find("<td><a href=\"http://127.0.0.2:8/old\">http://127.0.0.2:8/old</a></td>"
                        "<td><a href=\"http://127.0.0.2:8/newer\">",
                        html.find("id=\"redirects\"")),
              std::string::npos);
    EXPECT_NE(html.find(">http://127.0.0.1:8/</a></td><td>#team</td>", html.find("id=\"anchors\"")),
              std::string::npos);
    EXPECT_NE(html.find("<svg"), std::string::npos);
}

TEST(MarkdownReport, KeepsEveryRowInItsCells)
{
    TempDir dir;
    const std::string path = dir.file("r.md");
    write_markdown_report(sample_report(), path);
    const std::string md = read_file(path);
    EXPECT_EQ(md.find("<script"), std::string::npos);
    EXPECT_EQ(md.find("<img"), std::string::npos);
    EXPECT_EQ(md.find('\x01'), std::string::npos);

    // Each row of the broken-links table has its four cells: the site's '|' and backticks
    // are escaped, so they open no cell and no code span.
    std::istringstream lines(md);
    std::string line;
    std::size_t rows = 0;
    bool in_table = false;
    while (std::getline(lines, line)) {
        if (line.starts_with("| Target |")) {
            in_table = true;
            continue;
        }
        if (!in_table || line.starts_with("|---")) {
            continue;
        }
        if (!line.starts_with("| ")) {
            break;
        }
        ++rows;
        std::size_t cells = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\') {
                ++i;
            } else if (line[i] == '`') {
                ADD_FAILURE() << "unescaped backtick: " << line;
            } else if (line[i] == '|') {
                ++cells;
            }
        }
        EXPECT_EQ(cells, 5u) << line;
    }
    EXPECT_EQ(rows, 5u);  // two linking pages of missing.html, one each for the other three
    EXPECT_NE(md.find("c\\|d\\`e\\`"), std::string::npos);
    EXPECT_NE(md.find("after 2 redirects to http://127.0.0.2:8/newer (external)"),
              std::string::npos);
}

TEST(MarkdownReport, StaysWithinOneCommentAndSaysWhatItLeftOut)
{
    TempDir dir;
    ReportData data = sample_report();
    const BrokenLink model = data.broken[0];
    for (int i = 0; i < 3000; ++i) {
        data.broken.push_back(model);
        data.broken.back().url += std::to_string(i);
    }
    const std::string path = dir.file("r.md");
    write_markdown_report(data, path);
    const std::string md = read_file(path);
    EXPECT_LT(md.size(), 65536u);
    const std::size_t listed = count(md, "| http://127.0.0.1:8/missing.html");
    EXPECT_GT(listed, 100u);
    // Two rows a copy of missing.html (its two linking pages) and the three other targets
    // listed before them; the rest is counted in one line.
    const std::size_t left = data.broken.size() - listed / 2 - 3;
    EXPECT_NE(md.find("… and " + std::to_string(left) + " more broken links"), std::string::npos)
        << md.substr(md.size() - 200);
}

TEST(CsvReport, OneRecordPerBrokenLinkAndLinkingPageThatRoundTrips)
{
    TempDir dir;
    const std::string path = dir.file("r.csv");
    ReportData data = grouped_report();
    write_csv_report(data, path);
    const auto records = parse_csv(read_file(path));
    // A record per broken link and linking page, as the other formats count them.
    ASSERT_EQ(records.size(), 1 + result_counts(data).linking_pages);
    ASSERT_EQ(records.size(), 7u);
    const std::vector<std::string> header{"target",    "status",    "reason",       "internal",
                                          "final_url", "redirects", "linking_page", "link_kinds",
                                          "links",     "fragments"};
    EXPECT_EQ(records[0], header);
    for (const auto& r : records) {
        EXPECT_EQ(r.size(), header.size());
    }
    EXPECT_EQ(records[1],
              (std::vector<std::string>{"http://127.0.0.1:8/missing.html", "404", "Not Found", "1",
                                        "", "0", "http://127.0.0.1:8/", "anchor", "1", ""}));
    // about.html's three links to it: one record.
    EXPECT_EQ(records[2],
              (std::vector<std::string>{"http://127.0.0.1:8/missing.html", "404", "Not Found", "1",
                                        "", "0", "http://127.0.0.1:8/about.html", "anchor image",
                                        "3", "one two top"}));
    EXPECT_EQ(records[3][6], "javascript:alert(3)");
    // Quotes, commas and all, byte for byte; control characters and bytes that are not UTF-8
    // percent-encoded, as a URL holds them.
    EXPECT_EQ(records[4][0], printable(HOSTILE_URL));
    EXPECT_TRUE(records[4][0].ends_with("`e`%01%FF")) << records[4][0];
    EXPECT_EQ(records[4][6], HOSTILE_PAGE);
    EXPECT_EQ(records[5][1], "");
    EXPECT_EQ(records[5][2], "Couldn't connect to server");
    EXPECT_EQ(records[6],
              (std::vector<std::string>{"http://127.0.0.2:8/old", "410", "Gone", "0",
                                        "http://127.0.0.2:8/newer", "2",
                                        "http://127.0.0.1:8/about.html", "anchor", "1", ""}));
}

TEST(ReportText, PrintableEncodesWhatATerminalWouldActOn)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://a/b?c=d#e", "http://a/b?c=d#e"},
        {"http://a/\x1b[31mred", "http://a/%1B[31mred"},
        {"tab\tline\nfeed\r", "tab%09line%0Afeed%0D"},
        {"del\x7f", "del%7F"},
        {"csi\xC2\x9B"
         "2J",
         "csi%C2%9B2J"},  // U+009B, the C1 control sequence introducer
        {"bad\xff\xC3", "bad%FF%C3"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // text outside ASCII stays
        {std::string("nul\0", 4), "nul%00"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(printable(text), shown) << text;
    }
}

TEST(JsonReport, HoldsTheSameDataUnderTheDocumentedKeys)
{
    TempDir dir;
    const std::string path = dir.file("r.json");
    write_json_report(sample_report(), path);
    const auto doc = nlohmann::json::parse(read_file(path));
    EXPECT_EQ(doc["format"], "sitelark-check-report");
    EXPECT_EQ(doc["version"], 1);
    EXPECT_EQ(doc["crawl"]["seed"], "http://127.0.0.1:8/<b>seed</b>");
    EXPECT_EQ(doc["crawl"]["duration_s"], 12);
    EXPECT_EQ(doc["crawl"]["urls"]["external"], 3);
    EXPECT_EQ(doc["crawl"]["settings"]["robots"], "obey");
    EXPECT_EQ(doc["status_counts"]["4xx"], 2);
    EXPECT_EQ(doc["status_counts"]["not_checked"], 2);

    const auto& broken = doc["broken_links"];
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[0]["url"], "http://127.0.0.1:8/missing.html");
    EXPECT_EQ(broken[0]["status"], 404);
    EXPECT_EQ(broken[0]["reason"], "Not Found");
    EXPECT_TRUE(broken[0]["final_url"].is_null());
    ASSERT_EQ(broken[0]["linked_from"].size(), 2u);
    EXPECT_EQ(broken[0]["linked_from"][1], (nlohmann::json{{"url", "http://127.0.0.1:8/about.html"},
                                                           {"kind", "image"},
                                                           {"fragment", "top"}}));
    // The stray byte becomes U+FFFD instead of failing the report.
    EXPECT_EQ(
        broken[1]["url"].get<std::string>(),
        std::string(HOSTILE_URL).substr(0, std::string(HOSTILE_URL).size() - 1) + "\xEF\xBF\xBD");
    EXPECT_TRUE(broken[2]["status"].is_null());
    EXPECT_EQ(broken[2]["reason"], "Couldn't connect to server");

    const auto& external = doc["failed_external_links"];
    ASSERT_EQ(external.size(), 1u);
    EXPECT_EQ(external[0]["final_url"], "http://127.0.0.2:8/newer");
    EXPECT_EQ(external[0]["redirects"], 2);
    EXPECT_EQ(external[0]["first_status"], 301);
    EXPECT_EQ(doc["missing_anchors"][0]["fragment"], "team");
    EXPECT_EQ(doc["slowest_pages"][0]["ms"], 850);
    EXPECT_EQ(doc["redirected"][0]["redirects"], 2);
    // The counts every format shows.
    EXPECT_EQ(doc["summary"], (nlohmann::json{{"broken_links", 4},
                                              {"broken_internal", 3},
                                              {"broken_external", 1},
                                              {"linking_pages", 5},
                                              {"missing_anchors", 1},
                                              {"redirected", 1},
                                              {"disallowed_by_robots", 0},
                                              {"fail_on", {"4xx", "5xx", "failed", "other"}},
                                              {"failures", 4}}));
}

TEST(ReportChanges, AReCheckSaysWhatItChangedInEveryFormatThatListsThem)
{
    ReportData d = sample_report();
    d.crawl.kind = "recheck";
    RecheckChanges changes;
    changes.fetched_again = 3;
    const Verdict ok{StatusClass::s2xx, 200, ""};
    const Verdict missing{StatusClass::s4xx, 404, ""};
    changes.fixed = {{"http://127.0.0.1:8/back.html", true, missing, ok, ""}};
    changes.newly_broken = {{"http://127.0.0.1:8/gone.html", true, ok, missing, ""}};
    changes.new_links = {{"http://127.0.0.1:8/<i>new</i>", true, {}, ok, HOSTILE_PAGE}};
    d.changes = changes;

    TempDir dir;
    write_json_report(d, dir.file("r.json"));
    const auto doc = nlohmann::json::parse(read_file(dir.file("r.json")));
    EXPECT_EQ(doc["changes"]["fetched_again"], 3);
    EXPECT_EQ(doc["changes"]["fixed"][0]["before"],
              (nlohmann::json{{"class", "4xx"}, {"status", 404}, {"text", "404 Not Found"}}));
    EXPECT_EQ(doc["changes"]["fixed"][0]["after"]["status"], 200);
    EXPECT_EQ(doc["changes"]["newly_broken"][0]["url"], "http://127.0.0.1:8/gone.html");
    EXPECT_TRUE(doc["changes"]["answered_otherwise"].empty());
    EXPECT_EQ(doc["changes"]["new_links"][0]["before"]["class"], "not checked");
    EXPECT_EQ(doc["changes"]["new_links"][0]["found_on"], HOSTILE_PAGE);

    write_markdown_report(d, dir.file("r.md"));
    const std::string md = read_file(dir.file("r.md"));
    EXPECT_NE(md.find("### Changed by the re-check"), std::string::npos) << md;
    EXPECT_NE(md.find("| http://127.0.0.1:8/back.html | 404 Not Found | 200 |"), std::string::npos)
        << md;
    EXPECT_NE(md.find("| New links | Before | Now | Found on |"), std::string::npos) << md;

    write_html_report(d, dir.file("r.html"));
    const std::string html = read_file(dir.file("r.html"));
    EXPECT_NE(html.find("<h2 id=\"changes\">Changed by the re-check</h2>"), std::string::npos);
    EXPECT_NE(html.find("<h3>Newly broken (1)</h3>"), std::string::npos);
    EXPECT_EQ(html.find("<i>new</i>"), std::string::npos);  // escaped
    EXPECT_EQ(html.find("<img src=x"), std::string::npos);

    // A report of a crawl has no such section.
    write_json_report(sample_report(), dir.file("c.json"));
    EXPECT_TRUE(nlohmann::json::parse(read_file(dir.file("c.json")))["changes"].is_null());
}

/// The attribute `name` of the first element that starts with `element` in `xml` after `from`.
std::string attribute_of(const std::string& xml, std::string_view element, std::string_view name,
                         std::size_t from = 0)
{
    const std::size_t at = xml.find(element, from);
    const std::size_t end = xml.find('>', at);
    const std::string key = " " + std::string(name) + "=\"";
    const std::size_t value = xml.find(key, at);
    if (at == std::string::npos || value == std::string::npos || value > end) {
        return "(none)";
    }
    const std::size_t begin = value + key.size();
    return xml.substr(begin, xml.find('"', begin) - begin);
}

TEST(JunitReport, FailsExactlyWhatFailOnCountsAndNamesWhereToFixIt)
{
    TempDir dir;
    const std::string path = dir.file("r.xml");
    write_junit_report(sample_report(), path);
    std::string xml = read_file(path);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites"));
    // Six checked URLs and the missing anchor, which the default --fail-on does not count.
    EXPECT_EQ(count(xml, "<testcase "), 7u);
    EXPECT_EQ(count(xml, "<failure "), 4u);
    EXPECT_EQ(count(xml, "<skipped "), 1u);
    EXPECT_EQ(attribute_of(xml, "<testsuite ", "failures"), "4");
    EXPECT_EQ(attribute_of(xml, "<testsuite ", "skipped"), "1");
    EXPECT_EQ(attribute_of(xml, "<testsuite ", "time"), "12.000");
    EXPECT_NE(xml.find("timestamp=\"2026-01-02T03:04:05\""), std::string::npos);
    EXPECT_NE(xml.find("<property name=\"fail_on\" value=\"4xx,5xx,failed,other\"/>"),
              std::string::npos);
    // Every case has a time; a checked URL's is its answer's.
    EXPECT_EQ(count(xml, "<testcase ") + 2, count(xml, "\" time=\""));  // and the two suites
    EXPECT_EQ(
        attribute_of(xml, "<testcase classname=\"links\" name=\"http://127.0.0.2:8/old\"", "time"),
        "1.250");
    // A failure says where the link is: its message names the first linking page, its text
    // every one, with how many links and which fragments.
    EXPECT_NE(xml.find("message=\"404 Not Found, linked from http://127.0.0.1:8/ and 1 more "
                       "page\">http://127.0.0.1:8/missing.html: 404 Not Found\nLinked from (fix "
                       "the links there):\n  http://127.0.0.1:8/ (anchor)\n  "
                       "http://127.0.0.1:8/about.html (image: #top)</failure>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("message=\"Couldn&#39;t connect to server, linked from "
                       "http://127.0.0.1:8/\""),
              std::string::npos);
    EXPECT_EQ(xml.find("<script"), std::string::npos);
    for (const char c : xml) {
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n') << int(c);
    }

    // --fail-on 5xx: nothing fails (no 5xx), and each broken link says it was not counted.
    ReportData data = sample_report();
    data.fail_on = FailOn{false, true, false, false, false, false};
    write_junit_report(data, path);
    xml = read_file(path);
    EXPECT_EQ(count(xml, "<failure "), 0u);
    EXPECT_EQ(attribute_of(xml, "<testsuite ", "failures"), "0");
    EXPECT_EQ(count(xml, "<skipped "), 5u);
    EXPECT_NE(xml.find("<skipped message=\"410 Gone (broken, not counted by --fail-on 5xx)\"/>"),
              std::string::npos)
        << xml;

    // --fail-on anchors: the missing anchor is the one failure, naming the page to fix.
    data.fail_on = FailOn{false, false, false, false, true, false};
    write_junit_report(data, path);
    xml = read_file(path);
    EXPECT_EQ(attribute_of(xml, "<testsuite ", "failures"), "1");
    const std::size_t anchor = xml.find("<testcase classname=\"anchors\"");
    ASSERT_NE(anchor, std::string::npos) << xml;
    EXPECT_EQ(attribute_of(xml, "<testcase ", "name", anchor),
              "http://127.0.0.1:8/about.html#team from http://127.0.0.1:8/");
    EXPECT_NE(xml.find("<failure type=\"anchors\" message=\"Missing anchor #team, linked from "
                       "http://127.0.0.1:8/\">",
                       anchor),
              std::string::npos)
        << xml;
    // The failures are the ones the exit status counts.
    for (const FailOn& f : {FailOn{}, FailOn{true, false, false, false, true, true},
                            FailOn{false, false, true, false, false, false}}) {
        data.fail_on = f;
        write_junit_report(data, path);
        EXPECT_EQ(attribute_of(read_file(path), "<testsuite ", "failures"),
                  std::to_string(result_counts(data).failures))
            << f.names();
    }
}

}  // namespace
}  // namespace sitelark
