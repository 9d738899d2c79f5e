#pragma once

#include <string>
#include <string_view>

namespace sitelark {

/// `c` lower-cased when it is an ASCII capital letter, else `c` itself. Thread-safe.
constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with its ASCII capital letters lower-cased and every other byte kept. Thread-safe;
/// throws only std::bad_alloc.
std::string ascii_lower(std::string_view text);

/// Whether every byte of `text` is ASCII (below 0x80). Thread-safe.
bool is_ascii(std::string_view text) noexcept;

}  // namespace sitelark
