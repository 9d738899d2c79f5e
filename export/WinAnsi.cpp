#include "export/WinAnsi.h"

#include <array>

#include "text/Utf8.h"

namespace sitelark {

namespace {

/// Code page 1252's characters at 0x80..0x9F; 0 where the code page has none.
constexpr std::array<char16_t, 32> CP1252_HIGH{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char to_win_ansi(char32_t cp)
{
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

std::string to_win_ansi_line(std::string_view text, std::size_t max_chars)
{
    // Every character becomes exactly one byte, so the output's size counts the characters.
    std::string out;
    out.reserve(text.size() < max_chars ? text.size() : max_chars);
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A byte that does not begin a well-formed sequence is one character of its own.
        const Utf8Char decoded = decode_utf8(text, pos);
        const char32_t cp = decoded.code_point;
        pos += cp == INVALID_CODE_POINT ? 1 : decoded.length;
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
