#include "BodyText.h"

#include <gtest/gtest.h>

#include <string>

namespace sitelark {
namespace {

TEST(BodyTextTest, FindsTheCharsetInTheContentTypeOrTheMetaDeclaration)
{
    EXPECT_EQ(charset_from_content_type("text/html; charset=ISO-8859-1"), "ISO-8859-1");
    EXPECT_EQ(charset_from_content_type("text/html;Charset=\"windows-1252\""), "windows-1252");
    EXPECT_EQ(charset_from_content_type("text/html"), "");
    EXPECT_EQ(charset_from_content_type("text/html; x-charset-note=1"), "");
    EXPECT_EQ(charset_from_meta("<html><head><META CharSet='koi8-r'>"), "koi8-r");
    EXPECT_EQ(charset_from_meta("<meta http-equiv=\"Content-Type\" "
                                "content=\"text/html; charset=shift_jis\">"),
              "shift_jis");
    EXPECT_EQ(charset_from_meta("<p>charset=latin1</p>"), "");
    EXPECT_EQ(charset_from_meta(std::string(5000, ' ') + "<meta charset=latin1>"), "");
}

TEST(BodyTextTest, DecodesByTheDeclaredCharsetWithContentTypeFirst)
{
    const std::string latin1 = "<a href=\"caf\xE9.html\">";
    const std::string cafe = "<a href=\"caf\xC3\xA9.html\">";
    EXPECT_EQ(body_to_text(latin1, "text/html; charset=iso-8859-1"), cafe);
    EXPECT_EQ(body_to_text("<meta charset=windows-1252>" + latin1, "text/html"),
              "<meta charset=windows-1252>" + cafe);
    // The header wins over the page's own declaration.
    EXPECT_EQ(body_to_text("<meta charset=iso-8859-1>" + cafe, "text/html; charset=utf-8"),
              "<meta charset=iso-8859-1>" + cafe);
    EXPECT_EQ(body_to_text("\x82\xA0", "text/html; charset=Shift_JIS"), "\xE3\x81\x82");
}

TEST(BodyTextTest, ResultIsAlwaysValidUtf8)
{
    struct Case {
        std::string body;
        std::string content_type;
        std::string expected;
    };
    const Case cases[] = {
        {"ok \xC3\xA9", "text/html", "ok \xC3\xA9"},
        {"bad \xFF end", "text/html", "bad \xEF\xBF\xBD end"},
        {"cut \xE2\x82", "", "cut \xEF\xBF\xBD"},
        {"\xED\xA0\x80", "text/html", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"x\xE9y", "text/html; charset=no-such-charset", "x\xEF\xBF\xBDy"},
        // Latin-1 and ASCII labels read as windows-1252, like browsers do.
        {"x\xE9y", "text/html; charset=us-ascii", "x\xC3\xA9y"},
        {"\x93q\x94", "text/html; charset=iso-8859-1", "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"<meta charset=utf-16>\xC3\xA9", "text/html", "<meta charset=utf-16>\xC3\xA9"},
        {std::string("nul\0byte", 8), "text/html", std::string("nul\0byte", 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(body_to_text(c.body, c.content_type), c.expected) << c.body;
}

}  // namespace
}  // namespace sitelark
