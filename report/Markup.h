#pragma once

#include <string>
#include <string_view>

namespace sitelark {

/// Appends `text` to `out` as HTML or XML character data or attribute value: & < > " ' as
/// references, ill-formed UTF-8 as U+FFFD, and the characters XML 1.0 forbids (C0 controls but
/// tab, LF and CR; U+FFFE, U+FFFF) dropped. Thread-safe.
void append_markup_text(std::string& out, std::string_view text);

/// append_markup_text into a new string.
std::string markup_text(std::string_view text);

}  // namespace sitelark
