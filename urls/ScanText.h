#pragma once

// The text of a page and of its attribute values as the link scan reads it: what it can
// decode as the tree parser would, and what it leaves to the tree parser. Thread-safe.

#include <string>
#include <string_view>

namespace sitelark {

/// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF)
/// without a NUL byte.
bool valid_utf8_without_nul(std::string_view text);

/// Whether `value` (valid UTF-8) holds a character the tree parser replaces or changes: a
/// control character other than tab, line feed and form feed (a carriage return becomes a
/// line feed), or a noncharacter.
bool has_replaced_characters(std::string_view value);

/// Decodes the character references of an attribute value (valid UTF-8) into `out`; false for
/// a value the tree parser must decode (a rare reference, a character it replaces).
bool decode_value(std::string_view value, std::string& out);

}  // namespace sitelark
