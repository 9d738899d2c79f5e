/*
 * Checks UTF-8 to code page 1252 conversion and its length limit by comparing exact output bytes.
 * The first test runs a table of inputs below the limit; the second sits on and just past 120
 * characters.
 */
#include "export/WinAnsi.h"

#include <gtest/gtest.h>

#include <string>

namespace sitelark {
namespace {

TEST(WinAnsiTest, ConvertsUtf8ToCodePage1252WithAStandIn)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"http://a/b?c=d", "http://a/b?c=d"},
        {"caf\u00e9 \u00ff\u00a0", "caf\xe9 \xff\xa0"},              // Latin-1 range as is
        {"\u20ac\u201c\u2014\u0178\u017e", "\x80\x93\x97\x9f\x9e"},  // cp1252's 0x80..0x9F
        {"\u65e5\U0001F600\u0100", "???"},                           // no glyph
        {std::string("\x01\t\n\x7f\xc2\x81", 6) + std::string(1, '\0'), "??????"},  // controls
        {"a\xc3(b", "a?(b"},                                    // cut-short sequence
        {"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", "?????????"},  // overlong, surrogate, >10FFFF
        {"\xe2\x82", "??"},                                     // truncated at the end
    };
    for (const Case& c : cases) {
        // A well-formed character without a counterpart gives one question mark, but malformed
        // input gives one per byte: the overlong, surrogate and out-of-range sequences are 2 + 3 +
        // 4 bytes, hence nine.
        EXPECT_EQ(to_win_ansi_line(c.in, 120), c.out) << c.in;
    }
}

TEST(WinAnsiTest, CutsByCharactersNotBytes)
{
    const std::string a120(120, 'a');
    EXPECT_EQ(to_win_ansi_line(a120, 120), a120);
    // The dots count towards the limit: 117 + 3 = 120.
    EXPECT_EQ(to_win_ansi_line(a120 + "b", 120), std::string(117, 'a') + "...");
    std::string e120;
    for (int i = 0; i < 120; ++i) {
        e120 += "\u00e9";
    }
    // These 120 characters take 240 bytes in UTF-8, so a byte count would cut them.
    EXPECT_EQ(to_win_ansi_line(e120, 120), std::string(120, '\xe9'));
    EXPECT_EQ(to_win_ansi_line(e120 + "\u65e5", 120), std::string(117, '\xe9') + "...");
}

}  // namespace
}  // namespace sitelark
