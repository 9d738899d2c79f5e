#include "WinAnsi.h"

#include <array>

namespace sitelark {

namespace {

constexpr char32_t INVALID = 0xFFFFFFFF;

/// Decodes one UTF-8 sequence at `pos` and moves past it; a byte that does not begin a
/// well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) yields INVALID and
/// moves one byte on.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return INVALID;
    }
    if (pos + len > s.size()) {
        ++pos;
        return INVALID;
    }
    for (std::size_t i = 1; i < len; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return INVALID;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return INVALID;
    }
    pos += len;
    return cp;
}

/// Code page 1252's characters at 0x80..0x9F; 0 where the code page has none.
constexpr std::array<char16_t, 32> CP1252_HIGH{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char to_win_ansi(char32_t cp) {
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) {
        return static_cast<char>(cp);
    }
    if (cp >= 0x100 && cp <= 0xFFFF) {
        for (std::size_t i = 0; i < CP1252_HIGH.size(); ++i) {
            if (CP1252_HIGH[i] == cp) {
                return static_cast<char>(0x80 + i);
            }
        }
    }
    return WIN_ANSI_STAND_IN;
}

}  // namespace

std::string to_win_ansi_line(std::string_view text, std::size_t max_chars) {
    // Every character becomes exactly one byte, so the output's size counts the characters.
    std::string out;
    out.reserve(text.size() < max_chars ? text.size() : max_chars);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = next_code_point(text, pos);
        if (out.size() == max_chars) {
            out.resize(max_chars >= 3 ? max_chars - 3 : 0);
            out += "...";
            break;
        }
        out += to_win_ansi(cp);
    }
    return out;
}

}  // namespace sitelark
