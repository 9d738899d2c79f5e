#pragma once

#include <string>
#include <string_view>

namespace sitelark {

/// `c` lower-cased when it is an ASCII capital letter, else `c` itself. Thread-safe.
constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// The value of the hexadecimal digit `c` (either case), or -1 when it is none. Thread-safe.
constexpr int hex_digit_value(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// `text` with its ASCII capital letters lower-cased and every other byte kept. Thread-safe;
/// throws only std::bad_alloc.
std::string ascii_lower(std::string_view text);

/// Whether every byte of `text` is ASCII (below 0x80). Thread-safe.
bool is_ascii(std::string_view text) noexcept;

}  // namespace sitelark
