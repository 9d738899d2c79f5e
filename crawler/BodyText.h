#pragma once

#include "base/Error.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace sitelark {

/// A body that could not be decoded into text for another reason than its bytes: the converter
/// could not be opened, or the body is too large to convert.
class DecodeError : public Error {
public:
    using Error::Error;
};

/// The value of the charset parameter of a Content-Type header (quotes removed), or "".
/// Thread-safe; throws nothing but std::bad_alloc.
std::string charset_from_content_type(std::string_view content_type);

/// The character set that a page declares in a meta element (charset attribute or an
/// http-equiv Content-Type) within its first few kilobytes, or "". Thread-safe.
std::string charset_from_meta(std::string_view html);

/// `bytes` as valid UTF-8: ill-formed sequences become U+FFFD. Thread-safe.
std::string repair_utf8(std::string_view bytes);

/// The encoding a body is read in, as browsers choose it, and the length of its byte-order
/// mark (0 when it has none). A byte-order mark of UTF-8, UTF-16LE or UTF-16BE wins; else the
/// charset of the Content-Type when it is a label browsers know (encoding_for_label); else
/// the first meta declaration with such a label (a UTF-16 one read as UTF-8, x-user-defined as
/// windows-1252); else UTF-8. Thread-safe; throws nothing but std::bad_alloc.
std::pair<std::string_view, std::size_t> body_encoding(std::string_view body,
                                                       std::string_view content_type);

/// A response body as UTF-8 text, decoded in the encoding of body_encoding() without its
/// byte-order mark. Bytes the encoding cannot map become replacement characters, so the result
/// is always valid UTF-8; the "replacement" encoding gives one replacement character for a body
/// that is not empty. Throws DecodeError when the converter fails for another reason.
/// Thread-safe.
std::string body_to_text(std::string_view body, std::string_view content_type);

/// The same, taking the body: a body that is well-formed UTF-8 already becomes the text
/// itself, without a copy (the crawl's pages, most of them, are not held twice).
std::string body_into_text(std::string&& body, std::string_view content_type);

}  // namespace sitelark
