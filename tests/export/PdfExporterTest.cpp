/*
 * Checks the layout and text of the PDF export by writing link rows to a real PDF and reading it
 * back as pages of lines, each with its text, position and font size. Rows come from numbered_rows
 * and the line each must print from expected_line, so the two have to agree on the URL and on odd
 * and even ids. Positions are in points from the bottom of the page, so lower lines have smaller
 * baselines. The fixture skips its tests where the PDF writer or pdftotext is absent.
 */
#include "export/Exporters.h"

#include "ExportFixtures.h"
#include "support/PdfText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitelark {
namespace {

using test::PdfPage;
using test::RowValues;

// std::string(n, c) repeats a single char, but "é" takes two bytes in UTF-8, so whole pieces are
// appended.
std::string repeat(const std::string& piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

/// Rows 1..count, odd ones visited ("200"), even ones not yet ("None").
std::vector<LinkRow> numbered_rows(int count)
{
    std::vector<LinkRow> rows;
    for (int i = 1; i <= count; ++i) {
        const std::string url = "http://example.com/p" + std::to_string(i);
        rows.push_back((i % 2 ? test::visited_row(i, url) : test::unvisited_row(i, url)).build());
    }
    return rows;
}

std::string expected_line(int i)
{
    return std::to_string(i) + " | http://example.com/p" + std::to_string(i) + " | " +
           (i % 2 ? "200" : "None") + " | anchor";
}

#if SITELARK_EXPECT_PDF
// The fixture below skips when the writer is absent, so this test is what fails if a build that
// should have it lacks it.
TEST(PdfAvailableTest, TrueWhenBuiltWithLibharu)
{
    EXPECT_TRUE(PDF_AVAILABLE);
}
#endif

class PdfExporterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PDF_AVAILABLE) {
            GTEST_SKIP() << "built without the PDF writer";
        }
        if (test::find_program("pdftotext").empty()) {
            GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
        }
    }

    std::vector<PdfPage> export_and_read(const std::vector<LinkRow>& rows)
    {
        const std::string path = dir.file("links.pdf");
        // Repeated calls within one test use the same path, so each export must replace the file
        // before it.
        export_pdf(rows, path);
        return test::read_pdf(path, dir.path()).value();
    }

    test::TempDir dir;
};

TEST_F(PdfExporterTest, EmptyListGivesOneLetterPageWithTheBoldHeadingOnly)
{
    const auto pages = export_and_read({});
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_DOUBLE_EQ(pages[0].width, 612);
    EXPECT_DOUBLE_EQ(pages[0].height, 792);
    ASSERT_EQ(pages[0].lines.size(), 1u);
    const auto& heading = pages[0].lines[0];
    EXPECT_EQ(heading.text, "Sitelark Export");
    EXPECT_NEAR(heading.x, 40, 0.01);
    // The margin is 40 points: 792 - 40 = 752.
    EXPECT_NEAR(heading.baseline, 752, 0.01);
    EXPECT_NEAR(heading.size, 12, 0.01);
}

TEST_F(PdfExporterTest, FirstPageHolds58RowsAndThe59thOpensPageTwoWithoutHeading)
{
    const auto pages = export_and_read(numbered_rows(59));
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].lines.size(), 1u + 58u);
    EXPECT_EQ(pages[0].lines[0].text, "Sitelark Export");
    for (int i = 1; i <= 58; ++i) {
        SCOPED_TRACE(i);
        const auto& line = pages[0].lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(line.text, expected_line(i));
        EXPECT_NEAR(line.x, 40, 0.01);
        // Rows start 25 points below the heading and step by 12, so row 58 sits at 727 - 12 * 57 =
        // 43; one more would fall to 31.
        EXPECT_NEAR(line.baseline, 727 - 12 * (i - 1), 0.01);
        EXPECT_NEAR(line.size, 8, 0.01);
    }
    EXPECT_NEAR(pages[0].lines.back().baseline, 43, 0.01);
    ASSERT_EQ(pages[1].lines.size(), 1u);
    EXPECT_EQ(pages[1].lines[0].text, expected_line(59));
    EXPECT_NEAR(pages[1].lines[0].baseline, 752, 0.01);
    EXPECT_NEAR(pages[1].lines[0].size, 8, 0.01);
}

TEST_F(PdfExporterTest, LaterPagesHold60RowsAndNoPageIsLeftEmpty)
{
    struct Case {
        int rows;
        std::size_t pages;
    };
    // Page one takes 58 rows and later pages 60, so 118 rows fill two pages exactly and row 119
    // opens a third. Exactly full pages must not leave a blank one behind.
    for (const Case c : {Case{58, 1}, Case{118, 2}, Case{119, 3}}) {
        SCOPED_TRACE(c.rows);
        const auto pages = export_and_read(numbered_rows(c.rows));
        ASSERT_EQ(pages.size(), c.pages);
        const auto& last = pages.back().lines.back();
        EXPECT_EQ(last.text, expected_line(c.rows));
        if (c.rows == 118) {
            EXPECT_EQ(pages[1].lines.size(), 60u);
            EXPECT_NEAR(pages[1].lines.front().baseline, 752, 0.01);
            // Without a heading the rows start at 752, so the 60th is at 752 - 12 * 59 = 44.
            EXPECT_NEAR(last.baseline, 44, 0.01);
        }
        if (c.rows == 119) {
            EXPECT_NEAR(last.baseline, 752, 0.01);
        }
    }
}

TEST_F(PdfExporterTest, LinesOver120CharactersAreCutTo117AndAnEllipsis)
{
    // "{id} | {url} | 200 | anchor": 19 characters besides the url.
    const std::string exact = "http://example.com/" + std::string(101 - 19, 'a');
    // One character more than fits: 102 + 19 = 121. The cut keeps "2 | " (4), the url (102) and "
    // | 200 | an" (11), which makes 117.
    const std::string over = "http://example.com/" + repeat("\u00e9", 102 - 19);
    const auto pages =
        export_and_read({test::visited_row(1, exact).build(), test::visited_row(2, over).build()});
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].lines.size(), 3u);
    EXPECT_EQ(pages[0].lines[1].text, "1 | " + exact + " | 200 | anchor");
    // Characters are counted, not bytes: each "é" is one of the 117.
    EXPECT_EQ(pages[0].lines[2].text, "2 | " + over + " | 200 | an...");
}

TEST_F(PdfExporterTest, CharactersTheFontLacksShowAsQuestionMarksAndOthersAsThemselves)
{
    RowValues row = test::visited_row(1, "http://example.com/\u00e9\u20ac\u2014\u65e5\U0001F600");
    // The tab and the invalid byte 0xff each become one question mark, while parentheses and the
    // backslash, which have a meaning inside PDF strings, must come through unchanged.
    row[Column::link_type] = std::string("a\tb\xff(c)\\");
    const auto pages = export_and_read({row.build()});
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].lines.size(), 2u);
    EXPECT_EQ(pages[0].lines[1].text,
              "1 | http://example.com/\u00e9\u20ac\u2014?? | 200 | a?b?(c)\\");
}

}  // namespace
}  // namespace sitelark
