// The HTML report as a browser sees it: headless Chromium loads the file, and the test reads the
// DOM it dumps. Set SITELARK_REPORT_SCREENSHOT to a path to keep a picture of the page.
#include "report/ReportFile.h"
#include "support/TempDir.h"

#include "ReportFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sitelark {
namespace {

using test::TempDir;

constexpr const char* CHROMIUM = SITELARK_CHROMIUM;

/// Runs Chromium headless on `file` with `flags`; returns its stdout ("" when it failed).
std::string chromium(const TempDir& dir, const std::string& flags, const std::string& file)
{
    // A profile of its own in the test's folder, and a bound on the run.
    const std::string command = std::string("timeout 120 ") + CHROMIUM +
                                " --headless --no-sandbox --disable-gpu --no-first-run "
                                "--disable-extensions --user-data-dir='" +
                                dir.file("profile") + "' " + flags + " 'file://" + file +
                                "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    ::pclose(pipe);
    return out;
}

class HtmlBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(CHROMIUM).empty()) {
            GTEST_SKIP() << "chromium is not installed (Debian package chromium): the HTML "
                            "report is not checked in a browser";
        }
    }
    TempDir dir;
};

TEST_F(HtmlBrowserTest, RendersSiteTextAsTextAndEveryLinkingPage)
{
    const std::string path = dir.file("report.html");
    write_html_report(test::sample_report(), path);
    const std::string dom = chromium(dir, "--dump-dom", path);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << "no DOM from chromium:\n" << dom;

    // The parsed document holds no element the site's text could have made.
    EXPECT_EQ(dom.find("<script"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    EXPECT_EQ(dom.find("<b>"), std::string::npos);
    EXPECT_NE(dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(dom.find("\"&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
    EXPECT_NE(dom.find("<title>Link report: http://127.0.0.1:8/&lt;b&gt;seed&lt;/b&gt;</title>"),
              std::string::npos);

    // The broken target, then a table with a row for each page that links to it, the page a
    // link of the document.
    const std::size_t target = dom.find(
        "<h4><code><a href=\"http://127.0.0.1:8/missing.html\">http://127.0.0.1:8/"
        "missing.html</a></code></h4>");
    ASSERT_NE(target, std::string::npos) << dom;
    const std::size_t table_end = dom.find("</table>", target);
    const std::string table = dom.substr(target, table_end - target);
    EXPECT_NE(table.find("<td><a href=\"http://127.0.0.1:8/\">http://127.0.0.1:8/</a></td>"
                         "<td>anchor</td><td>1</td>"),
              std::string::npos)
        << table;
    EXPECT_NE(table.find(">http://127.0.0.1:8/about.html</a></td><td>image</td><td>1</td>"
                         "<td>#top</td>"),
              std::string::npos)
        << table;
    // The hostile page stays one link: its markup is the link's text and address.
    EXPECT_NE(dom.find("<a href=\"http://127.0.0.1:8/&quot;&gt;&lt;img src=x "
                       "onerror=alert(2)&gt;\">"),
              std::string::npos)
        << dom;
    // The summary's jumps land on sections of the page.
    for (const char* id : {"broken", "anchors", "redirects", "robots", "status", "slowest"}) {
        EXPECT_NE(dom.find(std::string("<a href=\"#") + id + "\">"), std::string::npos) << id;
        EXPECT_NE(dom.find(std::string(" id=\"") + id + "\""), std::string::npos) << id;
    }
    EXPECT_NE(dom.find("<svg"), std::string::npos);

    const char* keep = std::getenv("SITELARK_REPORT_SCREENSHOT");
    const std::string png = keep != nullptr ? std::string(keep) : dir.file("report.png");
    chromium(dir, "--hide-scrollbars --window-size=1200,1600 --screenshot='" + png + "'", path);
    ASSERT_TRUE(std::filesystem::exists(png));
    EXPECT_GT(std::filesystem::file_size(png), 10000u);
}

TEST_F(HtmlBrowserTest, JunitReportIsWellFormedXml)
{
    // Chromium's XML parser: a document that is not well-formed shows a parsererror element.
    const std::string path = dir.file("report.xml");
    write_junit_report(test::sample_report(), path);
    const std::string dom = chromium(dir, "--dump-dom", path);
    ASSERT_FALSE(dom.empty());
    EXPECT_EQ(dom.find("parsererror"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("error on line"), std::string::npos) << dom;
}

}  // namespace
}  // namespace sitelark
