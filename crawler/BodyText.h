#pragma once

#include <string>
#include <string_view>

namespace sitelark {

/// The value of the charset parameter of a Content-Type header (quotes removed), or "".
/// Thread-safe; throws nothing but std::bad_alloc.
std::string charset_from_content_type(std::string_view content_type);

/// The character set that a page declares in a meta element (charset attribute or an
/// http-equiv Content-Type) within its first few kilobytes, or "". Thread-safe.
std::string charset_from_meta(std::string_view html);

/// `bytes` as valid UTF-8: ill-formed sequences become U+FFFD. Thread-safe.
std::string repair_utf8(std::string_view bytes);

/// A response body as UTF-8 text: decoded by the charset of the Content-Type, else by the one
/// the page declares in a meta element (a UTF-16 one is ignored), else as UTF-8. Latin-1 and
/// ASCII labels are read as windows-1252, as browsers do. Bytes the charset cannot map become
/// replacement characters, and a charset the converter does not know counts as UTF-8, so the
/// result is always valid UTF-8. Throws std::runtime_error when the converter fails for another
/// reason. Thread-safe.
std::string body_to_text(std::string_view body, std::string_view content_type);

}  // namespace sitelark
