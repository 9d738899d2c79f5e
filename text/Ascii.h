#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitelark {

/// `c` lower-cased when it is an ASCII capital letter, else `c` itself. Thread-safe.
constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Whether `c` is an ASCII letter. Thread-safe.
constexpr bool is_ascii_alpha(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

/// Whether `c` is an ASCII digit. Thread-safe.
constexpr bool is_ascii_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

/// Whether `c` may follow the first letter of a URL scheme (RFC 3986: a letter, a digit, "+", "-"
/// or "."). Thread-safe.
constexpr bool is_scheme_char(char c) noexcept
{
    return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

/// Whether `c` is ASCII white space as HTML and the Encoding Standard have it: space, tab, line
/// feed, carriage return or form feed. Thread-safe.
constexpr bool is_ascii_space(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

/// Whether `a` and `b` are equal but for the case of ASCII letters. Thread-safe.
constexpr bool iequals_ascii(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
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
