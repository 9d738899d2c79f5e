/*
 * Checks the ASCII helpers on all 256 byte values against conditions written out here, then
 * is_ascii on a few strings. Looping over an int and casting covers the bytes that are negative
 * where char is signed.
 */
#include "text/Ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace sitelark {
namespace {

TEST(AsciiLower, ChangesOnlyCapitalLetters)
{
    std::string all;
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        all.push_back(c);
        // Capitals lie 32 below their small letters: 'A' is 65, 'a' is 97.
        expected.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c);
        EXPECT_EQ(ascii_lower(c), expected.back()) << b;
    }
    // The string overload gets the same bytes in one piece, the NUL at the front included.
    EXPECT_EQ(ascii_lower(all), expected);
}

TEST(AsciiClasses, EachByteFallsInTheClassesItBelongsTo)
{
    const std::string space = " \t\n\r\f";
    const std::string scheme_marks = "+-.";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
        const bool digit = b >= '0' && b <= '9';
        EXPECT_EQ(is_ascii_alpha(c), letter) << b;
        EXPECT_EQ(is_ascii_digit(c), digit) << b;
        EXPECT_EQ(is_ascii_space(c), space.find(c) != std::string::npos) << b;  // not \v
        EXPECT_EQ(is_scheme_char(c), letter || digit || scheme_marks.find(c) != std::string::npos)
            << b;
    }
}

TEST(IsAscii, RejectsAnyByteFromHighHalf)
{
    EXPECT_TRUE(is_ascii(""));
    // The explicit length 3 keeps the embedded NUL and the 0x7F after it, the highest byte still
    // ASCII.
    EXPECT_TRUE(is_ascii(std::string("A\0\x7F", 3)));
    EXPECT_FALSE(is_ascii("abc\x80"));
    EXPECT_FALSE(is_ascii("\xC3\xA9"));
}

}  // namespace
}  // namespace sitelark
