#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitelark {

/// The code point decode_utf8() gives for bytes that are not well-formed UTF-8.
inline constexpr char32_t INVALID_CODE_POINT = 0xFFFFFFFF;

/// One code point read from UTF-8 and the bytes it took.
struct Utf8Char {
    char32_t code_point = INVALID_CODE_POINT;  ///< INVALID_CODE_POINT for ill-formed bytes
    std::size_t length = 0;                    ///< bytes read, at least 1
};

/// Reads the code point that starts at byte `pos` of `utf8` (`pos` < its size). Overlong forms,
/// surrogates, values above U+10FFFF, stray continuation bytes and sequences cut short are ill
/// formed: they give INVALID_CODE_POINT and the length of their maximal ill-formed part (the
/// bytes that could still begin a well-formed sequence, at least one), the unit that ICU and the
/// WHATWG decoder replace by one U+FFFD. Thread-safe; throws nothing.
constexpr Utf8Char decode_utf8(std::string_view utf8, std::size_t pos) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80)
        return {lead, 1};

    std::size_t length = 0;
    char32_t code_point = 0;
    // The range the second byte must lie in; the later ones lie in 0x80..0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0Fu;
        if (lead == 0xE0)
            low = 0xA0;  // shorter forms are overlong
        else if (lead == 0xED)
            high = 0x9F;  // above are the surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07u;
        if (lead == 0xF0)
            low = 0x90;  // shorter forms are overlong
        else if (lead == 0xF4)
            high = 0x8F;  // above is beyond U+10FFFF
    } else {
        return {INVALID_CODE_POINT, 1};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (pos + i >= utf8.size())
            return {INVALID_CODE_POINT, i};
        const unsigned char b = byte(pos + i);
        if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF))
            return {INVALID_CODE_POINT, i};
        code_point = (code_point << 6) | (b & 0x3Fu);
    }
    return {code_point, length};
}

/// Appends the UTF-8 form of `code_point` (a Unicode scalar value) to `out`. Thread-safe;
/// throws only std::bad_alloc.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace sitelark
