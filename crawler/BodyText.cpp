#include "crawler/BodyText.h"

#include "crawler/Encodings.h"
#include "text/Ascii.h"
#include "text/Utf8.h"

#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace sitelark {
namespace {

// How far into a page a meta declaration is looked for.
constexpr std::size_t META_SCAN_BYTES = 4096;

bool is_charset_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
}

/// The charset value after "charset" at `pos` in `text` (already lower-cased for the search):
/// optional blanks, "=", optional blanks, an optional quote, then the name.
std::string value_after_charset(std::string_view original, std::size_t pos)
{
    std::size_t i = pos + 7;  // "charset"
    while (i < original.size() && is_ascii_space(original[i]))
        ++i;
    if (i >= original.size() || original[i] != '=')
        return {};
    ++i;
    while (i < original.size() && is_ascii_space(original[i]))
        ++i;
    if (i < original.size() && (original[i] == '"' || original[i] == '\''))
        ++i;
    std::size_t end = i;
    while (end < original.size() && is_charset_char(original[end]))
        ++end;
    return std::string(original.substr(i, end - i));
}

/// ICU's converter for an encoding of encoding_for_label(), chosen to decode as browsers do:
/// they read GBK as GB18030, Big5 with the Hong Kong additions, Shift_JIS and EUC-KR as
/// Microsoft's extensions of them, and logical Hebrew like visual Hebrew.
std::string converter_name(std::string_view encoding)
{
    static constexpr std::pair<std::string_view, std::string_view> RENAMED[] = {
        {"gbk", "gb18030"},        {"big5", "big5-hkscs"},         {"shift_jis", "windows-31j"},
        {"euc-kr", "windows-949"}, {"iso-8859-8-i", "iso-8859-8"}, {"ibm866", "ibm-866"},
    };
    for (const auto& [name, converter] : RENAMED)
        if (encoding == name)
            return std::string(converter);
    return std::string(encoding);
}

// ISO-8859-16 from 0xA0 up; the ICU data that Debian ships has no converter for it.
constexpr char16_t ISO_8859_16_HIGH[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,  // A0
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,  // A8
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,  // B0
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,  // D0
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,  // F0
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,  // F8
};

/// A single-byte body: bytes below 0x80 are ASCII, `high` maps the others.
template <typename High>
std::string decode_single_byte(std::string_view body, High high)
{
    std::string out;
    out.reserve(body.size() + body.size() / 2);
    for (const char ch : body) {
        const auto b = static_cast<unsigned char>(ch);
        append_utf8(out, b < 0x80 ? char32_t{b} : high(b));
    }
    return out;
}

struct ConverterCloser {
    void operator()(UConverter* c) const noexcept { ucnv_close(c); }
};

/// Decodes with ICU's converter for `charset`; false when ICU does not know the name.
bool decode_with(std::string_view charset, std::string_view body, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::string name(charset);
    std::unique_ptr<UConverter, ConverterCloser> from(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status) || !from)
        return false;
    status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> to(ucnv_open("UTF-8", &status));
    if (U_FAILURE(status) || !to)
        throw DecodeError(std::string("Could not open the UTF-8 converter: ") +
                          u_errorName(status));

    // ICU counts in int32_t; a body is capped far below that by the HTTP client.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
        throw DecodeError("Body too large to decode");
    out.assign(body.size() * 3 + 16, '\0');
    UChar pivot[1024];
    UChar* pivot_source = pivot;
    UChar* pivot_target = pivot;
    const char* source = body.data();
    char* target = out.data();
    bool first = true;
    for (;;) {
        status = U_ZERO_ERROR;
        ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                       body.data() + body.size(), pivot, &pivot_source, &pivot_target, pivot + 1024,
                       first, true, &status);
        first = false;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            const auto used = static_cast<std::size_t>(target - out.data());
            out.resize(out.size() * 2);
            target = out.data() + used;
            continue;
        }
        if (U_FAILURE(status))
            throw DecodeError("Could not decode the body as " + name + ": " + u_errorName(status));
        break;
    }
    out.resize(static_cast<std::size_t>(target - out.data()));
    return true;
}

}  // namespace

std::string charset_from_content_type(std::string_view content_type)
{
    const std::string lower = ascii_lower(content_type);
    for (std::size_t pos = lower.find("charset"); pos != std::string::npos;
         pos = lower.find("charset", pos + 1)) {
        // Only a parameter counts: "charset" right after ";" and blanks.
        std::size_t back = pos;
        while (back > 0 && is_ascii_space(lower[back - 1]))
            --back;
        if (back == 0 || lower[back - 1] != ';')
            continue;
        std::string value = value_after_charset(content_type, pos);
        if (!value.empty())
            return value;
    }
    return {};
}

namespace {

/// Calls `found` with the charset of each meta declaration in the first few kilobytes of
/// `html`, in order, until it returns true.
template <typename Found>
void scan_meta_charsets(std::string_view html, Found found)
{
    const std::string_view head = html.substr(0, std::min(html.size(), META_SCAN_BYTES));
    const std::string lower = ascii_lower(head);
    for (std::size_t meta = lower.find("<meta"); meta != std::string::npos;
         meta = lower.find("<meta", meta + 5)) {
        const std::size_t end = std::min(lower.find('>', meta), lower.size());
        const std::string_view tag = std::string_view(lower).substr(meta, end - meta);
        const std::size_t charset = tag.find("charset");
        if (charset == std::string_view::npos)
            continue;
        const std::string value = value_after_charset(head, meta + charset);
        if (!value.empty() && found(value))
            return;
    }
}

}  // namespace

std::string charset_from_meta(std::string_view html)
{
    std::string first;
    scan_meta_charsets(html, [&](const std::string& value) {
        first = value;
        return true;
    });
    return first;
}

std::pair<std::string_view, std::size_t> body_encoding(std::string_view body,
                                                       std::string_view content_type)
{
    if (body.starts_with("\xEF\xBB\xBF"))
        return {"utf-8", 3};
    if (body.starts_with("\xFE\xFF"))
        return {"utf-16be", 2};
    if (body.starts_with("\xFF\xFE"))
        return {"utf-16le", 2};
    const std::string_view declared = encoding_for_label(charset_from_content_type(content_type));
    if (!declared.empty())
        return {declared, 0};
    // A declaration with an unknown label is passed over, like one that is not there.
    std::string_view meta;
    scan_meta_charsets(body, [&](const std::string& value) {
        meta = encoding_for_label(value);
        return !meta.empty();
    });
    // A page whose meta element could be read as ASCII is in neither UTF-16, and a page of
    // user-defined bytes says nothing about its text.
    if (meta == "utf-16le" || meta == "utf-16be")
        return {"utf-8", 0};
    if (meta == "x-user-defined")
        return {"windows-1252", 0};
    if (!meta.empty())
        return {meta, 0};
    return {"utf-8", 0};
}

namespace {

// The length of the longest well-formed UTF-8 prefix of `bytes`. Runs of ASCII, most of a
// page's markup, are passed over eight bytes at a time.
std::size_t valid_utf8_prefix(std::string_view bytes)
{
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080u;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::uint64_t word = 0;
        if (bytes.size() - pos >= sizeof word) {
            std::memcpy(&word, bytes.data() + pos, sizeof word);
            if ((word & HIGH_BITS) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        const auto [c, length] = decode_utf8(bytes, pos);
        if (c == INVALID_CODE_POINT)
            break;
        pos += length;
    }
    return pos;
}

}  // namespace

std::string repair_utf8(std::string_view bytes)
{
    // Most pages are well formed: they are copied as they are.
    std::size_t pos = valid_utf8_prefix(bytes);
    if (pos == bytes.size())
        return std::string(bytes);

    std::string out(bytes.substr(0, pos));
    out.reserve(bytes.size() + 16);
    while (pos < bytes.size()) {
        const auto [c, length] = decode_utf8(bytes, pos);
        if (c != INVALID_CODE_POINT)
            out.append(bytes.substr(pos, length));
        else
            out.append("\xEF\xBF\xBD");
        pos += length;
    }
    return out;
}

namespace {

// `body`, its byte-order mark removed, decoded from `encoding` (as body_encoding names it) into
// valid UTF-8.
std::string decode_body(std::string_view body, std::string_view encoding)
{
    if (encoding == "utf-8")
        return repair_utf8(body);
    if (encoding == "replacement")
        return body.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    if (encoding == "x-user-defined")
        return decode_single_byte(body, [](unsigned char b) { return char32_t{0xF700u + b}; });
    if (encoding == "iso-8859-16")
        return decode_single_byte(body, [](unsigned char b) {
            return b < 0xA0 ? char32_t{b} : char32_t{ISO_8859_16_HIGH[b - 0xA0]};
        });
    std::string out;
    if (decode_with(converter_name(encoding), body, out))
        return out;
    return repair_utf8(body);
}

}  // namespace

std::string body_to_text(std::string_view body, std::string_view content_type)
{
    const auto [encoding, bom] = body_encoding(body, content_type);
    return decode_body(body.substr(bom), encoding);
}

std::string body_into_text(std::string&& body, std::string_view content_type)
{
    const auto [encoding, bom] = body_encoding(body, content_type);
    const std::string_view text = std::string_view(body).substr(bom);
    if (encoding != "utf-8" || valid_utf8_prefix(text) != text.size())
        return decode_body(text, encoding);
    body.erase(0, bom);
    return std::move(body);
}

}  // namespace sitelark
