#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitelark {

/// The byte that stands in, in a PDF line, for a character that the standard fonts cannot show.
inline constexpr char WIN_ANSI_STAND_IN = '?';

/// Converts UTF-8 `text` to WinAnsiEncoding (Windows code page 1252), the single-byte encoding
/// of the standard PDF fonts. A text of more than `max_chars` characters (code points; each
/// invalid byte counts as one) is cut to its first `max_chars` − 3 followed by "...". A
/// character without a glyph in the encoding, a control character and each invalid byte become
/// WIN_ANSI_STAND_IN. Throws only std::bad_alloc. Any thread.
std::string to_win_ansi_line(std::string_view text, std::size_t max_chars);

}  // namespace sitelark
