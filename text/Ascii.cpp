/*
 * Whole-string ASCII helpers; lower-casing leaves bytes from 0x80 up as they are, so UTF-8
 * sequences survive it intact.
 */
#include "text/Ascii.h"

#include <algorithm>

namespace sitelark {

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool is_ascii(std::string_view text) noexcept
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace sitelark
