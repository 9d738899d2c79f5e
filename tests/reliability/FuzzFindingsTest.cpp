// Inputs that the fuzz targets found to break a writer, kept as plain tests.

#include "catalogue/LinkRow.h"
#include "export/Exporters.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sitelark {
namespace {

LinkRow row_with_url(std::string_view url)
{
    LinkRow::Builder builder;
    builder.add_int(1);
    builder.add_text(url);
    for (std::size_t i = 2; i < LinkRow::size(); ++i)
        builder.add_null();
    return builder.finish();
}

// A text that is printable ASCII apart from a backslash or a control character must still have
// those escaped: written as it stands, "\2" is no JSON string at all, and no control character
// (U+0000 to U+001F) may appear raw in one.
TEST(FuzzFindings, JsonExportEscapesBackslashesAndQuotesInPlainAsciiTexts)
{
    test::TempDir dir;
    const std::vector<std::string> texts = {"\\2#1",
                                            "a\\b",
                                            "\\",
                                            "\\\"",
                                            "say \"hi\"",
                                            "tab\tand\x01",
                                            "unit\x1fseparator",
                                            "caf\xc3\xa9 \\u0041"};
    std::vector<LinkRow> rows;
    for (const std::string& t : texts)
        rows.push_back(row_with_url(t));
    const std::string path = dir.file("out.json");
    export_json(rows, path);
    std::ifstream in(path, std::ios::binary);
    const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json)) << json;
    ASSERT_EQ(parsed.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(parsed[i]["url"], texts[i]);
}

}  // namespace
}  // namespace sitelark
