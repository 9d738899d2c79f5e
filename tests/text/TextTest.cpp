#include "text/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace sitelark {
namespace {

TEST(FoldLower, FoldsAsciiAndUnicodeWithFullMapping)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"Shop.EXAMPLE:443", "shop.example:443"},
        {"BÜCHER.example", "bücher.example"},
        {"ÄÖÜ ÀÉÎ", "äöü àéî"},
        {"ΟΔΟΣ", "οδος"},                         // final sigma takes its context
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},  // U+0130: full mapping gives two code points
        {"ПРИВЕТ", "привет"},
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400 DESERET, outside the BMP
        {"ß", "ß"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_lower(c.input), c.expected) << c.input;
    }
}

TEST(FoldLower, InvalidBytesPassThroughUnchanged)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},
        {"\xC3", "\xC3"},                                  // truncated sequence at the end
        {"\xC3\x84\xC3", "\xC3\xA4\xC3"},                  // Ä then a truncated sequence
        {"\xED\xA0\x80\xC3\x84", "\xED\xA0\x80\xC3\xA4"},  // encoded surrogate, then Ä
        {"\x80\x80Ä\xFE", "\x80\x80ä\xFE"},
        {std::string("A\0Ä", 4), std::string("a\0ä", 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_lower(c.input), c.expected);
    }
}

TEST(TrimUnicodeSpace, RemovesEveryWhiteSpaceCharacterAtBothEnds)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n\f\v/contact \n", "/contact"},
        {"\xC2\xA0/contact", "/contact"},            // no-break space
        {"\xE2\x80\x83x\xE3\x80\x80", "x"},          // em space, ideographic space
        {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // NEL, line and paragraph separator
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is no white space
        {"a b", "a b"},
        {" \xFF ", "\xFF"},  // invalid bytes stay
        {"x\xA0", "x\xA0"},  // a lone continuation byte is no space
        {"x\xC2", "x\xC2"},
        {"\xC2\xA0\xC2\xA0", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode_space(c.input), c.expected);
    }
}

}  // namespace
}  // namespace sitelark
