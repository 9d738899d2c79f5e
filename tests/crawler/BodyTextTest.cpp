/*
 * Checks how the bytes of a fetched body become UTF-8 text. A label is taken from the Content-Type
 * header or a meta element, mapped to the name of an encoding, and weighed against a byte-order
 * mark; the body is then decoded by the winner, and malformed bytes become U+FFFD. The early tests
 * look at finding labels and at decoding by them, the middle ones at the label table and the order
 * of precedence, and the last ones at whole bodies in many encodings. Every check is a call on
 * literal input, so the tests share no state and can run in any order.
 */
#include "crawler/BodyText.h"

#include "crawler/Encodings.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sitelark {
namespace {

TEST(BodyTextTest, FindsTheCharsetInTheContentTypeOrTheMetaDeclaration)
{
    // The parameter name is matched without regard to case and quotes are dropped, but the label
    // keeps its spelling; turning it into an encoding is a separate step.
    EXPECT_EQ(charset_from_content_type("text/html; charset=ISO-8859-1"), "ISO-8859-1");
    EXPECT_EQ(charset_from_content_type("text/html;Charset=\"windows-1252\""), "windows-1252");
    EXPECT_EQ(charset_from_content_type("text/html"), "");
    // "charset" inside a longer parameter name does not count, so the search has to match whole
    // names.
    EXPECT_EQ(charset_from_content_type("text/html; x-charset-note=1"), "");
    EXPECT_EQ(charset_from_meta("<html><head><META CharSet='koi8-r'>"), "koi8-r");
    EXPECT_EQ(charset_from_meta("<meta http-equiv=\"Content-Type\" "
                                "content=\"text/html; charset=shift_jis\">"),
              "shift_jis");
    // The word counts only inside a meta element, not in the page's text.
    EXPECT_EQ(charset_from_meta("<p>charset=latin1</p>"), "");
    // Only the beginning of a body is searched: a declaration behind 5000 spaces is not found.
    EXPECT_EQ(charset_from_meta(std::string(5000, ' ') + "<meta charset=latin1>"), "");
}

TEST(BodyTextTest, DecodesByTheDeclaredCharsetWithContentTypeFirst)
{
    // In ISO-8859-1 the single byte E9 is é, which UTF-8 writes as C3 A9. The declaration in the
    // page is plain text to the decoder and comes out unchanged.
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
    // Each maximal faulty piece gives one U+FFFD (EF BF BD): the cut-off E2 82 could still have
    // become a character, so it gives one, while in ED A0 80 no byte can follow the one before, so
    // it gives three. The nul case passes a length because a plain literal would end at the zero
    // byte. Text after a hex escape must not start with a hex digit, or the compiler takes it into
    // the escape; hence "zyx" rather than "abc".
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
        {"\xEF\xBB\xBF\xC3\xA9 bom", "text/html", "\xC3\xA9 bom"},
        // Faults after, inside and across runs of eight ASCII bytes.
        {"0123456789abcdef\xFF", "text/html", "0123456789abcdef\xEF\xBF\xBD"},
        {"0123456\xFFzyxwvuts", "text/html", "0123456\xEF\xBF\xBDzyxwvuts"},
        {"0123456\xE2\x82\xACzyxwvu\xC3", "text/html", "0123456\xE2\x82\xACzyxwvu\xEF\xBF\xBD"},
        {"01234567\xE2\x82", "text/html", "01234567\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(body_to_text(c.body, c.content_type), c.expected) << c.body;
        // Taking the body (the crawl's way, which keeps a well-formed body as the text itself)
        // gives the same text.
        EXPECT_EQ(body_into_text(std::string(c.body), c.content_type), c.expected) << c.body;
    }
}

TEST(BodyTextTest, LabelsNameTheEncodingsBrowsersKnowAndNoOthers)
{
    // Labels match regardless of case and of surrounding white space, but not with a space inside.
    // An empty result means that the label is unknown. "replacement" is a known result of its own,
    // for encodings whose content is not to be decoded.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"utf-8", "utf-8"},
        {" \tUnicode-1-1-UTF-8\n", "utf-8"},
        {"Latin1", "windows-1252"},
        {"US-ASCII", "windows-1252"},
        {"iso_8859-9:1989", "windows-1254"},
        {"koi8-ru", "koi8-u"},
        {"gb2312", "gbk"},
        {"big5-hkscs", "big5"},
        {"MS932", "shift_jis"},
        {"ks_c_5601-1987", "euc-kr"},
        {"hz-gb-2312", "replacement"},
        {"utf-16", "utf-16le"},
        {"unicodeFFFE", "utf-16be"},
        {"x-user-defined", "x-user-defined"},
        // Labels ICU decodes but browsers do not.
        {"utf-7", ""},
        {"UTF-32", ""},
        {"utf-32le", ""},
        {"ebcdic-cp-us", ""},
        {"utf 8", ""},
        {"", ""},
    };
    for (const auto& [label, encoding] : cases)
        EXPECT_EQ(encoding_for_label(label), encoding) << label;
}

TEST(BodyTextTest, ByteOrderMarkThenHeaderThenMetaThenUtf8)
{
    // `bom` is the length in bytes of the byte-order mark at the start of the body, 0 when there
    // is none.
    struct Case {
        std::string body;
        std::string content_type;
        std::string_view encoding;
        std::size_t bom;
    };
    // The sources are tried in turn, and an unknown label passes the choice on: with utf-7 in the
    // header the meta element decides, and with utf-7 in the first meta element the second one
    // does. FF FE 00 00 also begins like a UTF-32 mark but is read as UTF-16LE, so the mark is 2
    // bytes long, not 4. x-user-defined is kept when the header names it but becomes windows-1252
    // when a meta element does.
    const Case cases[] = {
        {"", "", "utf-8", 0},
        // A byte-order mark wins over any label.
        {"\xEF\xBB\xBF<p>", "text/html; charset=windows-1252", "utf-8", 3},
        {"\xFF\xFE<\0", "text/html; charset=utf-8", "utf-16le", 2},
        {"\xFE\xFF\0<<meta charset=koi8-r>", "text/html", "utf-16be", 2},
        {std::string("\xFF\xFE\0\0", 4), "text/html; charset=utf-32", "utf-16le", 2},
        {"<meta charset=koi8-r>", "text/html; charset=\"ISO-8859-2\"", "iso-8859-2", 0},
        {"", "text/html; charset=utf-16", "utf-16le", 0},
        {"", "text/html; charset=x-user-defined", "x-user-defined", 0},
        {"", "text/html; charset=iso-2022-kr", "replacement", 0},
        // A label browsers do not know counts as no label.
        {"", "text/html; charset=utf-7", "utf-8", 0},
        {"", "text/html; charset=utf-32", "utf-8", 0},
        {"<meta charset=iso-8859-2>", "text/html; charset=utf-7", "iso-8859-2", 0},
        {"<meta charset=utf-7><meta charset=koi8-r>", "text/html", "koi8-r", 0},
        {"<meta charset=utf-32>", "text/html", "utf-8", 0},
        // A meta element readable as ASCII rules out UTF-16.
        {"<meta charset=utf-16be>", "text/html", "utf-8", 0},
        {"<meta charset=x-user-defined>", "text/html", "windows-1252", 0},
    };
    for (const Case& c : cases) {
        const auto [encoding, bom] = body_encoding(c.body, c.content_type);
        EXPECT_EQ(encoding, c.encoding) << c.body << " | " << c.content_type;
        EXPECT_EQ(bom, c.bom) << c.body << " | " << c.content_type;
    }
}

TEST(BodyTextTest, DecodesEachKindOfEncodingLikeBrowsers)
{
    using namespace std::string_literals;
    struct Case {
        std::string body;
        std::string charset;
        std::string expected;
    };
    // The s suffix keeps the zero bytes inside a literal, which would otherwise end at the first
    // one. x-user-defined moves bytes 80 to FF to U+F780 to U+F7FF, so 80 becomes EF 9E 80. A
    // refused encoding turns a whole non-empty body into one U+FFFD and leaves an empty one empty,
    // while the unknown utf-7 and utf-32 fall back to UTF-8 and pass these bytes through.
    const Case cases[] = {
        {"\xB1", "iso-8859-2", "\xC4\x85"},
        {"\xAA\x80", "iso-8859-16", "\xC8\x98\xC2\x80"},
        {"\x80", "ibm866", "\xD0\x90"},
        {"\xA4", "koi8-u", "\xD1\x94"},
        {"\x80", "macintosh", "\xC3\x84"},
        {"\xA1", "tis-620", "\xE0\xB8\x81"},
        {"\x80", "ascii", "\xE2\x82\xAC"},
        {"a\x80\xFF", "x-user-defined", "a\xEF\x9E\x80\xEF\x9F\xBF"},
        {"\xC4\xE3", "gb2312", "\xE4\xBD\xA0"},
        {"\x81\x30\x81\x30", "gb18030", "\xC2\x80"},
        {"\xA4\x40", "big5", "\xE4\xB8\x80"},
        {"\xA4\xA2", "euc-jp", "\xE3\x81\x82"},
        {"\x1B$B$\"\x1B(B", "iso-2022-jp", "\xE3\x81\x82"},
        {"\xB0\xA1", "euc-kr", "\xEA\xB0\x80"},
        {"<\0a\0>\0"s, "utf-16", "<a>"},
        {"\0<\0a\0>"s, "utf-16be", "<a>"},
        // Markup hidden in encodings that browsers refuse stays hidden.
        {"<a href=x>", "iso-2022-kr", "\xEF\xBF\xBD"},
        {"", "iso-2022-kr", ""},
        {"+ADw-a href=x+AD4-", "utf-7", "+ADw-a href=x+AD4-"},
        {"<\0\0\0a\0\0\0"s, "utf-32", "<\0\0\0a\0\0\0"s},
    };
    // The charset is given in the header, so these cases test the decoding alone and not the
    // search for a declaration.
    for (const Case& c : cases)
        EXPECT_EQ(body_to_text(c.body, "text/html; charset=" + c.charset), c.expected) << c.charset;
}

TEST(BodyTextTest, AByteOrderMarkDecidesAndIsDropped)
{
    using namespace std::string_literals;
    // UTF-16 with no charset anywhere: only the mark tells.
    EXPECT_EQ(body_to_text("\xFF\xFE<\0a\0 \0h\0r\0e\0f\0=\0\xE9\0>\0"s, "text/html"),
              "<a href=\xC3\xA9>");
    // The mark overrules the header's label and is not part of the text: FE FF selects big-endian
    // UTF-16, and the six bytes after it give three characters.
    EXPECT_EQ(body_to_text("\xFE\xFF\0<\0a\0>"s, "text/html; charset=iso-8859-1"), "<a>");
    // If the header won here, C3 and A9 would be read as two windows-1252 characters instead of
    // one é.
    EXPECT_EQ(body_to_text("\xEF\xBB\xBF\xC3\xA9", "text/html; charset=windows-1252"), "\xC3\xA9");
    // A UTF-7 page behind a meta element is read as UTF-8: its hidden tags stay text.
    EXPECT_EQ(body_to_text("<meta charset=utf-7>+ADw-a href=x+AD4-", "text/html"),
              "<meta charset=utf-7>+ADw-a href=x+AD4-");
    // An odd byte at the end of UTF-16 is an incomplete character.
    EXPECT_EQ(body_to_text("\xFF\xFE<\0>"s, ""), "<\xEF\xBF\xBD");
}

}  // namespace
}  // namespace sitelark
