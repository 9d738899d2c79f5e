/*
 * Escapes text for HTML and XML by decoding it one character at a time and choosing by code point
 * what to write.
 */
#include "report/Markup.h"

#include "text/Utf8.h"

namespace sitelark {

void append_markup_text(std::string& out, std::string_view text)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Char c = decode_utf8(text, pos);
        // Keeps the original bytes of the character, so that one needing no change is copied
        // without being encoded again.
        const std::string_view bytes = text.substr(pos, c.length);
        pos += c.length;
        switch (c.code_point) {
        case U'&':
            out += "&amp;";
            continue;
        case U'<':
            out += "&lt;";
            continue;
        case U'>':
            out += "&gt;";
            continue;
        case U'"':
            out += "&quot;";
            continue;
        case U'\'':
            out += "&#39;";
            continue;
        case U'\t':
        case U'\n':
        case U'\r':
            out += bytes;
            continue;
        case INVALID_CODE_POINT:
            // These are the UTF-8 bytes of U+FFFD, written once for each ill-formed sequence the
            // decoder reports.
            out += "\xEF\xBF\xBD";
            continue;
        case 0xFFFE:
        case 0xFFFF:
            continue;
        default:
            break;
        }
        // Tab, LF and CR were already written above, so only the forbidden control characters are
        // dropped here.
        if (c.code_point < 0x20) {
            continue;
        }
        out += bytes;
    }
}

std::string markup_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    append_markup_text(out, text);
    return out;
}

}  // namespace sitelark
