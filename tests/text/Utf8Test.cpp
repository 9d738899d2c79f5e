/*
 * Tests UTF-8 decoding in three ways: a table of boundary cases, a comparison with ICU over
 * millions of short byte strings, and a round trip through append_utf8 for each scalar value. Both
 * the code point and the number of bytes consumed are compared, since a caller that steps through
 * text relies on the length even where the bytes are ill-formed.
 */
#include "text/Utf8.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <string>

namespace sitelark {
namespace {

TEST(DecodeUtf8, ReadsWellFormedSequencesAndMaximalIllFormedParts)
{
    struct Case {
        std::string text;
        // Where decoding starts; the cases that begin at 1 show that the bytes before it are not
        // read as part of the character.
        std::size_t pos;
        char32_t code_point;
        // For ill-formed input, the bytes that could still have begun a valid sequence, at least
        // 1: E2 82 followed by "(" gives 2, so the "(" is read next as itself.
        std::size_t length;
    };
    constexpr char32_t BAD = INVALID_CODE_POINT;
    const Case cases[] = {
        {std::string(1, '\0'), 0, 0, 1},
        {"a\x7F", 1, 0x7F, 1},
        {"\xC2\x80", 0, 0x80, 2},
        {"\xDF\xBF", 0, 0x7FF, 2},
        {"\xE0\xA0\x80", 0, 0x800, 3},
        {"x\xEF\xBF\xBF", 1, 0xFFFF, 3},
        {"\xF0\x90\x80\x80", 0, 0x10000, 4},
        {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
        {"\x80", 0, BAD, 1},              // stray continuation byte
        {"\xC0\xAF", 0, BAD, 1},          // overlong lead bytes begin nothing
        {"\xE0\x80\x80", 0, BAD, 1},      // overlong three-byte form
        {"\xED\xA0\x80", 0, BAD, 1},      // surrogate
        {"\xF0\x80\x80\x80", 0, BAD, 1},  // overlong four-byte form
        {"\xF4\x90\x80\x80", 0, BAD, 1},  // beyond U+10FFFF
        {"\xF5\x80", 0, BAD, 1},
        {"\xE2\x82", 0, BAD, 2},   // cut short by the end
        {"\xE2\x82(", 0, BAD, 2},  // cut short by an ASCII byte
        {"\xF0\x9F\x98", 0, BAD, 3},
        {"\xF0\x9F\x98\xC3\xA9", 0, BAD, 3},
    };
    for (const Case& c : cases) {
        const Utf8Char decoded = decode_utf8(c.text, c.pos);
        EXPECT_EQ(decoded.code_point, c.code_point) << testing::PrintToString(c.text);
        EXPECT_EQ(decoded.length, c.length) << testing::PrintToString(c.text);
    }
}

// ICU's U8_NEXT reads the same ill-formed parts; compare on every lead and second byte with a
// spread of later bytes around each boundary.
TEST(DecodeUtf8, AgreesWithIcu)
{
    // Values on both sides of the limits of continuation bytes (80 to BF) and of the narrower
    // second-byte ranges, which split at 90 and A0.
    constexpr std::array<unsigned char, 10> LATER = {0x00, 0x41, 0x7F, 0x80, 0x8F,
                                                     0x90, 0x9F, 0xA0, 0xBF, 0xC0};
    std::array<unsigned char, 4> bytes{};
    int mismatches = 0;
    const auto check = [&](std::size_t size) {
        UChar32 expected = 0;
        int32_t length = 0;
        // Advances `length` past what it read and sets `expected` negative for an ill-formed
        // sequence.
        U8_NEXT(bytes.data(), length, static_cast<int32_t>(size), expected);
        const Utf8Char decoded =
            decode_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), size), 0);
        const char32_t want = expected < 0 ? INVALID_CODE_POINT : static_cast<char32_t>(expected);
        // Each mismatch is counted, but only the first ten are printed, so a broken decoder does
        // not flood the output.
        if ((decoded.code_point != want || decoded.length != static_cast<std::size_t>(length)) &&
            ++mismatches <= 10) {
            ADD_FAILURE() << testing::PrintToString(bytes) << " size " << size << ": read "
                          << static_cast<uint32_t>(decoded.code_point) << "/" << decoded.length
                          << ", ICU " << expected << "/" << length;
        }
    };
    for (unsigned lead = 0; lead < 256; ++lead) {
        bytes[0] = static_cast<unsigned char>(lead);
        // Each prefix is checked by itself, as text cut short there. Bytes left over from earlier
        // rounds lie beyond `size` and are not passed on. In all this makes 256 * (1 + 256 * (1 +
        // 10 * 11)) = 7,274,752 checks.
        check(1);
        for (unsigned second = 0; second < 256; ++second) {
            bytes[1] = static_cast<unsigned char>(second);
            check(2);
            for (unsigned char third : LATER) {
                bytes[2] = third;
                check(3);
                for (unsigned char fourth : LATER) {
                    bytes[3] = fourth;
                    check(4);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(AppendUtf8, EveryScalarValueReadsBack)
{
    std::string text;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Jumps from D800 straight to E000, which is then tested in the same round.
        if (c == 0xD800) {
            c = 0xE000;  // surrogates are no scalar values
        }
        text.clear();
        append_utf8(text, c);
        const Utf8Char decoded = decode_utf8(text, 0);
        // ASSERT ends the test at the first failure instead of repeating it for up to a million
        // values.
        ASSERT_EQ(decoded.code_point, c);
        ASSERT_EQ(decoded.length, text.size()) << "U+" << std::hex << static_cast<uint32_t>(c);
    }
}

}  // namespace
}  // namespace sitelark
