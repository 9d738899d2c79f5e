/*
 * Checks the CSV, JSON and TXT exports byte for byte: rows are built from editable column values,
 * exported into a temporary folder, and the file is read back and compared with the expected text.
 * The three formats treat the same value differently, and the tests pin this down: NULL is an
 * empty field in CSV, null in JSON and "None" in TXT. Invalid UTF-8 is replaced in JSON but kept
 * as stored in the other two. Larger inputs check that nothing is lost or altered when the output
 * is long.
 */
#include "export/Exporters.h"

#include "ExportFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace sitelark {
namespace {

using test::read_bytes;
using test::RowValues;

// Holds 19 of the 21 columns: root_url and fragment are left out of the CSV, though JSON writes
// them.
const char* const CSV_HEADER =
    "id,url,normalized_url,source_url,domain,scheme,path,query,link_type,is_internal,was_queued,"
    "was_visited,visit_ok,status_code,content_type,error_text,depth,discovered_at,visited_at\r\n";

/// Three rows that exercise quoting, NULLs, a failed visit and non-ASCII text.
std::vector<LinkRow> mixed_rows()
{
    RowValues plain = test::visited_row(1, "http://example.com/plain");
    // These two texts belong to columns that neither CSV nor TXT writes, so either one turning up
    // in the output breaks the exact comparison.
    plain[Column::root_url] = std::string("ROOT-NOT-EXPORTED");
    plain[Column::fragment] = std::string("FRAGMENT-NOT-EXPORTED");

    RowValues odd = test::unvisited_row(2, "http://example.com/caf\u00e9");
    odd[Column::source_url] = std::string("http://example.com/a,b");
    odd[Column::link_type] = std::string("say \"hi\"");
    // Outer spaces alone do not call for quotes in the CSV, and they must not be trimmed.
    odd[Column::path] = std::string(" /p ");
    odd[Column::query] = std::string("a\r\nb");

    RowValues failed = test::failed_row(3, "http://example.com/x");
    // A lone LF here and a lone CR in the domain must each cause quoting, not just the CRLF pair
    // of the row above.
    failed[Column::error_text] = std::string("line1\nline2");
    failed[Column::domain] = std::string("x\ry");
    // Too large for 32 bits, so a writer that narrowed the integer would print another number.
    failed[Column::depth] = std::int64_t{5'000'000'000};

    return {plain.build(), odd.build(), failed.build()};
}

/// Compares two large texts, reporting the first difference with some context instead of a
/// full diff (which for megabytes would take gtest minutes and gigabytes).
void expect_same_bytes(const std::string& actual, const std::string& expected)
{
    // The form with both end iterators stops at the end of the shorter text, so different lengths
    // are fine.
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    // Both must be at their end: if one text is merely the start of the other, only one iterator
    // is, and that counts as a difference.
    if (a == actual.end() && e == expected.end()) {
        return;
    }
    const auto at = static_cast<std::size_t>(a - actual.begin());
    // Shows up to 40 bytes before the difference: at byte 100 the excerpt covers bytes 60 to 139.
    // The offset never exceeds either size, so substr cannot throw.
    const std::size_t from = at < 40 ? 0 : at - 40;
    ADD_FAILURE() << "texts differ at byte " << at << " (sizes " << actual.size() << " and "
                  << expected.size() << ")\n actual: " << actual.substr(from, 80)
                  << "\n expected: " << expected.substr(from, 80);
}

class TextExportersTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so file names may repeat between tests
    // without clashing.
    test::TempDir dir;
};

TEST_F(TextExportersTest, CsvQuotesOnlyWhatNeedsItAndEndsEveryRecordWithCrLf)
{
    const std::string path = dir.file("links.csv");
    export_csv(mixed_rows(), path);
    // A field is quoted for a comma, a quote, a CR or an LF, and inner quotes are doubled: say
    // "hi" becomes "say ""hi""". NULL and empty text look the same: row 2 has a NULL content type
    // and row 3 an empty one, and both leave nothing between the commas.
    const std::string expected =
        std::string(CSV_HEADER) +
        "1,http://example.com/plain,http://example.com/plain,http://example.com/,example.com,"
        "http,/page,,anchor,1,1,1,1,200,text/html,,1,2024-05-01 10:00:00,2024-05-01 10:00:05\r\n"
        "2,http://example.com/caf\u00e9,http://example.com/caf\u00e9,\"http://example.com/a,b\","
        "example.com,http, /p ,\"a\r\nb\",\"say \"\"hi\"\"\",1,0,0,0,,,,1,2024-05-01 10:00:00,"
        "\r\n"
        "3,http://example.com/x,http://example.com/x,http://example.com/,\"x\ry\",http,/page,,"
        "anchor,1,1,1,0,,,\"line1\nline2\",5000000000,2024-05-01 10:00:00,2024-05-01 10:00:05"
        "\r\n";
    EXPECT_EQ(read_bytes(path), expected);
}

TEST_F(TextExportersTest, TxtWritesOneLineARowWithNoneForNull)
{
    const std::string path = dir.file("links.txt");
    export_txt(mixed_rows(), path);
    // Here NULL and empty text do differ: row 2 ends in "content-type=None" and row 3 in
    // "content-type=". Commas and quotes are written as they are.
    EXPECT_EQ(read_bytes(path),
              "[1] http://example.com/plain | source=http://example.com/ | type=anchor | "
              "internal=1 | status=200 | content-type=text/html\n"
              "[2] http://example.com/caf\u00e9 | source=http://example.com/a,b | "
              "type=say \"hi\" | internal=1 | status=None | content-type=None\n"
              "[3] http://example.com/x | source=http://example.com/ | type=anchor | internal=1 | "
              "status=None | content-type=\n");
}

TEST_F(TextExportersTest, JsonWritesAllColumnsInOrderWithAsciiEscapes)
{
    RowValues row = test::visited_row(7, "http://example.com/\"q\"\\/\u00e9\U0001F600");
    row[Column::normalized_url] = std::string("http://example.com/q");
    row[Column::source_url] = std::string("\b\f\n\r\t\x01\x1f\x7f");
    row[Column::is_internal] = std::int64_t{0};
    row[Column::status_code] = std::monostate{};
    row[Column::content_type] = std::string("text/html; charset=utf-8");
    // The literal is split because a hex escape takes in every hex digit that follows, so the "e"
    // of "end" would become part of it.
    row[Column::error_text] = std::string(
        "bad\xff"
        "end");
    row[Column::depth] = std::int64_t{2};
    row[Column::visited_at] = std::monostate{};
    const std::string path = dir.file("links.json");
    export_json({row.build()}, path);
    EXPECT_EQ(read_bytes(path), R"([
  {
    "id": 7,
    "url": "http://example.com/\"q\"\\/\u00e9\ud83d\ude00",
    "normalized_url": "http://example.com/q",
    "source_url": "\b\f\n\r\t\u0001\u001f\u007f",
    "root_url": "http://example.com/",
    "domain": "example.com",
    "scheme": "http",
    "path": "/page",
    "query": "",
    "fragment": "",
    "link_type": "anchor",
    "is_internal": 0,
    "was_queued": 1,
    "was_visited": 1,
    "visit_ok": 1,
    "status_code": null,
    "content_type": "text/html; charset=utf-8",
    "error_text": "bad\ufffdend",
    "depth": 2,
    "discovered_at": "2024-05-01 10:00:00",
    "visited_at": null
  }
])");
}

TEST_F(TextExportersTest, JsonSeparatesObjectsWithACommaAtTheLineEnd)
{
    const std::string path = dir.file("links.json");
    export_json(
        {test::visited_row(1, "http://a/").build(), test::visited_row(2, "http://b/").build()},
        path);
    const std::string text = read_bytes(path);
    EXPECT_NE(text.find("    \"visited_at\": \"2024-05-01 10:00:05\"\n  },\n  {\n    \"id\": 2,\n"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("\"\n  }\n]")) << text;
}

TEST_F(TextExportersTest, JsonEqualsTheLibrarysDumpOfTheWholeArray)
{
    // The writer dumps row by row into chunks; the file must still be the array's own dump,
    // byte for byte, also across chunk boundaries (3000 rows make about 2 MB).
    using Json = nlohmann::ordered_json;
    std::vector<LinkRow> rows;
    for (std::int64_t id = 1; id <= 3000; ++id) {
        const std::string url = "http://example.com/" + std::to_string(id);
        // Ids cycle through three kinds of row: 3 is a failed visit with awkward texts, 4 a
        // visited link, 5 an unvisited one with NULLs.
        if (id % 3 == 0) {
            RowValues tricky = test::failed_row(id, url + "/a\nb \"c\" \u00e9\U0001F600");
            // Looks like indented JSON, but its line breaks must come out as escapes and must not
            // be indented as structure.
            tricky[Column::error_text] = std::string("{\n  \"nested\": [1, 2]\n}\r\n\t\\");
            // 0xff can never occur in UTF-8, and 0xc3 needs a continuation byte, which "(" is not.
            // The "(" itself must survive.
            tricky[Column::query] = std::string("x=\x7f&y=\xff\xc3(");
            tricky[Column::path] = std::string(" ~/ ");
            tricky[Column::link_type] = std::string("say \"hi\"");
            tricky[Column::fragment] = std::string("del\x7f");
            tricky[Column::domain] = std::string("unit\x1fseparator");
            tricky[Column::source_url] = std::string("C:\\dir\\");
            // Multiples of 3 alternate between odd and even: id 3 gets the smallest 64-bit integer
            // and id 6 gets -1.
            tricky[Column::depth] = id % 2 ? std::numeric_limits<std::int64_t>::min() : -1;
            rows.push_back(tricky.build());
        } else {
            rows.push_back(
                (id % 3 == 1 ? test::visited_row(id, url) : test::unvisited_row(id, url)).build());
        }
    }
    Json expected = Json::array();
    for (const LinkRow& row : rows) {
        Json object = Json::object();
        // ordered_json keeps members in insertion order, so walking the columns by index gives the
        // order the file must have.
        for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
            const LinkValue v = row[c];
            // Indexing with a new key inserts a null member, so a NULL column needs no branch
            // below and still appears.
            Json& member = object[std::string(COLUMN_NAMES[c])];
            if (v.is_int()) {
                member = v.as_int();
            } else if (v.is_text()) {
                member = std::string(v.as_text());
            }
        }
        expected.push_back(object);
    }
    const std::string path = dir.file("links.json");
    export_json(rows, path);
    // Indent 2, ASCII only, and invalid UTF-8 replaced by U+FFFD; the default error handler would
    // throw on the bad bytes in the query.
    expect_same_bytes(read_bytes(path),
                      expected.dump(2, ' ', true, Json::error_handler_t::replace));
}

TEST_F(TextExportersTest, EmptyListGivesHeaderOnlyCsvBareJsonArrayAndEmptyTxt)
{
    export_csv({}, dir.file("e.csv"));
    export_json({}, dir.file("e.json"));
    export_txt({}, dir.file("e.txt"));
    EXPECT_EQ(read_bytes(dir.file("e.csv")), CSV_HEADER);
    EXPECT_EQ(read_bytes(dir.file("e.json")), "[]");
    // read_bytes also returns an empty text for a file it cannot read, so the file's existence is
    // checked separately.
    EXPECT_TRUE(std::filesystem::exists(dir.file("e.txt")));
    EXPECT_EQ(read_bytes(dir.file("e.txt")), "");
}

TEST_F(TextExportersTest, LargeTxtAndCsvExportsAreWrittenWhole)
{
    std::vector<LinkRow> rows;
    std::string expected_txt;
    for (std::int64_t id = 1; id <= 5000; ++id) {
        const std::string url = "http://example.com/p" + std::to_string(id);
        rows.push_back(test::visited_row(id, url).build());
        expected_txt += "[" + std::to_string(id) + "] " + url +
                        " | source=http://example.com/ | type=anchor | internal=1 | status=200 | "
                        "content-type=text/html\n";
    }
    export_txt(rows, dir.file("big.txt"));
    export_csv(rows, dir.file("big.csv"));
    EXPECT_EQ(read_bytes(dir.file("big.txt")), expected_txt);
    const std::string csv = read_bytes(dir.file("big.csv"));
    std::size_t records = 0;
    // Counting CRLFs counts records because no value in these rows contains one: 5000 rows plus
    // the header give 5001.
    for (std::size_t at = csv.find("\r\n"); at != std::string::npos;
         at = csv.find("\r\n", at + 2)) {
        ++records;
    }
    EXPECT_EQ(records, 5001u);
    EXPECT_TRUE(
        csv.ends_with("\r\n5000,http://example.com/p5000,http://example.com/p5000,"
                      "http://example.com/,example.com,http,/page,,anchor,1,1,1,1,200,"
                      "text/html,,1,2024-05-01 10:00:00,2024-05-01 10:00:05\r\n"));
}

TEST_F(TextExportersTest, InvalidUtf8IsWrittenAsStoredInCsvAndTxt)
{
    RowValues row = test::visited_row(1, "http://example.com/\xc3(\xff");
    const std::vector<LinkRow> rows{row.build()};
    export_csv(rows, dir.file("bad.csv"));
    export_txt(rows, dir.file("bad.txt"));
    // The commas on both sides show that the bad bytes neither caused quoting nor were altered.
    EXPECT_NE(read_bytes(dir.file("bad.csv")).find(",http://example.com/\xc3(\xff,"),
              std::string::npos);
    // rfind with position 0 can match only at the start, so this tests the beginning of the line.
    EXPECT_EQ(read_bytes(dir.file("bad.txt")).rfind("[1] http://example.com/\xc3(\xff | ", 0), 0u);
}

}  // namespace
}  // namespace sitelark
