/*
 * Checks text and decodes the character references in a value without a full HTML parser.
 * decode_value first has has_replaced_characters refuse characters that a parser would not keep as
 * they are, then copies the text piece by piece and replaces the references it knows. It returns
 * false for whatever it does not decode itself, rather than guess. has_replaced_characters reads
 * ahead inside multi-byte characters, so both need valid UTF-8, which valid_utf8_without_nul can
 * establish beforehand.
 */
#include "urls/ScanText.h"

#include "text/Ascii.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace sitelark {

namespace {

bool is_alnum(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

/// The names of character references that may stand without their semicolon.
constexpr std::array<std::string_view, 106> LEGACY_REFERENCES = {
    "AElig",  "AMP",    "Aacute", "Acirc",  "Agrave", "Aring",  "Atilde", "Auml",   "COPY",
    "Ccedil", "ETH",    "Eacute", "Ecirc",  "Egrave", "Euml",   "GT",     "Iacute", "Icirc",
    "Igrave", "Iuml",   "LT",     "Ntilde", "Oacute", "Ocirc",  "Ograve", "Oslash", "Otilde",
    "Ouml",   "QUOT",   "REG",    "THORN",  "Uacute", "Ucirc",  "Ugrave", "Uuml",   "Yacute",
    "aacute", "acirc",  "acute",  "aelig",  "agrave", "amp",    "aring",  "atilde", "auml",
    "brvbar", "ccedil", "cedil",  "cent",   "copy",   "curren", "deg",    "divide", "eacute",
    "ecirc",  "egrave", "eth",    "euml",   "frac12", "frac14", "frac34", "gt",     "iacute",
    "icirc",  "iexcl",  "igrave", "iquest", "iuml",   "laquo",  "lt",     "macr",   "micro",
    "middot", "nbsp",   "not",    "ntilde", "oacute", "ocirc",  "ograve", "ordf",   "ordm",
    "oslash", "otilde", "ouml",   "para",   "plusmn", "pound",  "quot",   "raquo",  "reg",
    "sect",   "shy",    "sup1",   "sup2",   "sup3",   "szlig",  "thorn",  "times",  "uacute",
    "ucirc",  "ugrave", "uml",    "uuml",   "yacute", "yen",    "yuml",
};

// Does not check its argument: surrogates and values above U+10FFFF must be kept out before, as
// plain_code_point does. U+00E9, for example, takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

/// Code points a numeric reference stands for unchanged and without a parse error.
bool plain_code_point(std::uint32_t cp)
{
    // Catches the last two code points of each plane, such as U+FFFE and U+1FFFF, whose low 16
    // bits are FFFE or FFFF.
    if ((cp & 0xFFFE) == 0xFFFE) {
        return false;
    }
    // The gaps are the control characters, the surrogates D800 to DFFF and the noncharacters FDD0
    // to FDEF. HTML maps some of the references from 80 to 9F to other characters, &#128; to the
    // euro sign for example, so those cannot stand unchanged.
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0x10FFFF);
}

}  // namespace

bool valid_utf8_without_nul(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes other than NUL at a time.
        constexpr std::uint64_t ONES = 0x0101010101010101ULL;
        constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            // A non-ASCII byte has its high bit set in word itself. A zero byte gets it from the
            // subtraction: 00 minus 01 gives FF, while 41 gives 40. A borrow can mark a neighbour
            // as well, but only when a zero byte is present, so the answer for the whole word
            // holds in either byte order.
            if (((word | ((word - ONES) & ~word)) & HIGH) != 0) {
                break;
            }
            p += 8;
        }
        // The words may have ended exactly at the end, where reading one more byte would overrun
        // the text.
        if (p == end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c == 0) {
                return false;
            }
            ++p;
            continue;
        }
        std::size_t length;
        // Bounds for the second byte, which some lead bytes narrow. E0 and F0 raise the lower one
        // to shut out overlong forms, ED lowers the upper one to shut out surrogates, and F4
        // lowers it to stop at U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) {
                low = 0xA0;
            } else if (c == 0xED) {
                high = 0x9F;
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) {
                low = 0x90;
            } else if (c == 0xF4) {
                high = 0x8F;
            }
        } else {
            // Stray continuation bytes, C0 and C1, which could only start overlong forms, and F5
            // upwards, which lie beyond Unicode.
            return false;
        }
        // The length is tested first, so that a character cut off at the end is refused before its
        // missing bytes are read.
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) {
            return false;
        }
        for (std::size_t i = 2; i < length; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += length;
    }
    return true;
}

bool has_replaced_characters(std::string_view value)
{
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto* end = p + value.size();
    // Stepping by single bytes is enough: continuation bytes lie between 80 and BF and match no
    // branch, so they are never taken for a lead byte. The reads ahead have no bounds check and
    // rely on complete characters.
    for (; p < end; ++p) {
        const unsigned char c = *p;
        if (c < 0x20) {
            // Carriage return counts as replaced, since HTML turns it into a line feed.
            if (c != '\t' && c != '\n' && c != '\f') {
                return true;
            }
        } else if (c == 0x7F) {
            return true;
        } else if (c == 0xC2) {
            if (p[1] < 0xA0) {
                return true;  // U+0080 to U+009F
            }
        } else if (c == 0xEF) {
            if ((p[1] == 0xB7 && p[2] >= 0x90 && p[2] <= 0xAF) || (p[1] == 0xBF && p[2] >= 0xBE)) {
                return true;  // U+FDD0 to U+FDEF, U+FFFE, U+FFFF
            }
        } else if (c >= 0xF0) {
            // The low four bits of the second byte are bits 12 to 15 of the code point. U+1FFFE is
            // F0 9F BF BE and matches.
            if ((p[1] & 0x0F) == 0x0F && p[2] == 0xBF && p[3] >= 0xBE) {
                return true;  // the last two code points of a plane
            }
        }
    }
    return false;
}

bool decode_value(std::string_view value, std::string& out)
{
    // On false, out may be empty or hold the part decoded so far, so it is of use only after true.
    out.clear();
    if (has_replaced_characters(value)) {
        return false;
    }
    std::size_t amp = value.find('&');
    if (amp == std::string_view::npos) {
        out.assign(value);
        return true;
    }
    // Enough for the whole result, as no reference accepted below is shorter than the character it
    // stands for.
    out.reserve(value.size());
    std::size_t i = 0;
    const std::size_t n = value.size();
    while (amp != std::string_view::npos) {
        // i marks the start of the text not yet copied and amp the next ampersand at or after it.
        out.append(value.substr(i, amp - i));
        i = amp + 1;
        if (i < n && value[i] == '#') {
            std::size_t j = i + 1;
            const bool hex = j < n && (value[j] == 'x' || value[j] == 'X');
            if (hex) {
                ++j;
            }
            const std::size_t digits = j;
            std::uint32_t cp = 0;
            // Stopping at eight digits keeps cp within 32 bits, even for FFFFFFFF. Reaching eight
            // is then refused below, leading zeros included.
            while (j < n && j - digits < 8) {
                const char c = value[j];
                if (is_ascii_digit(c)) {
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
                } else if (hex && static_cast<unsigned char>((c | 0x20) - 'a') < 6) {
                    // Setting bit 0x20 folds A to F onto a to f.
                    cp = cp * 16 + static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
                } else {
                    break;
                }
                ++j;
            }
            if (j == digits || j - digits >= 8 || j >= n || value[j] != ';' ||
                !plain_code_point(cp)) {
                return false;
            }
            append_utf8(out, cp);
            // Continues after the semicolon, so a decoded ampersand is not read again: &#38;amp;
            // becomes &amp; and not a lone ampersand.
            i = j + 1;
        } else if (i < n && is_alnum(value[i])) {
            std::size_t j = i;
            while (j < n && is_alnum(value[j])) {
                ++j;
            }
            const std::string_view name = value.substr(i, j - i);
            if (j < n && value[j] == ';') {
                if (name == "amp") {
                    out += '&';
                } else if (name == "lt") {
                    out += '<';
                } else if (name == "gt") {
                    out += '>';
                } else if (name == "quot") {
                    out += '"';
                } else if (name == "apos") {
                    out += '\'';
                } else if (name == "nbsp") {
                    out += "\xC2\xA0";
                } else {
                    // Names are matched by case, so &AMP; is refused here too, like any other name
                    // not listed above.
                    return false;
                }
                i = j + 1;
            } else {
                // Without its semicolon a name stands for a character only when it is one of
                // the legacy names and no "=" follows; any other is text.
                if ((j >= n || value[j] != '=') &&
                    std::binary_search(LEGACY_REFERENCES.begin(), LEGACY_REFERENCES.end(), name)) {
                    return false;
                }
                // The name itself stays uncopied and follows with the next piece. In a=1&copy=2
                // the "=" makes copy plain text, while a value ending in &copy is refused above.
                out += '&';
            }
        } else {
            out += '&';
        }
        amp = value.find('&', i);
    }
    // i is at most the length of value, where substr gives an empty view rather than throwing.
    out.append(value.substr(i));
    return true;
}

}  // namespace sitelark
