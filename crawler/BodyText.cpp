#include "BodyText.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace sitelark {
namespace {

// How far into a page a meta declaration is looked for.
constexpr std::size_t META_SCAN_BYTES = 4096;

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_charset_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '_' || c == '.' || c == ':';
}

/// The charset value after "charset" at `pos` in `text` (already lower-cased for the search):
/// optional blanks, "=", optional blanks, an optional quote, then the name.
std::string value_after_charset(std::string_view original, std::size_t pos)
{
    std::size_t i = pos + 7;  // "charset"
    while (i < original.size() && is_space(original[i]))
        ++i;
    if (i >= original.size() || original[i] != '=')
        return {};
    ++i;
    while (i < original.size() && is_space(original[i]))
        ++i;
    if (i < original.size() && (original[i] == '"' || original[i] == '\''))
        ++i;
    std::size_t end = i;
    while (end < original.size() && is_charset_char(original[end]))
        ++end;
    return std::string(original.substr(i, end - i));
}

bool is_utf8_name(std::string_view charset)
{
    const std::string lower = ascii_lower(charset);
    return lower.empty() || lower == "utf-8" || lower == "utf8" || lower == "unicode-1-1-utf-8";
}

/// The converter for a charset label, as browsers read them: the Latin-1 and ASCII labels
/// mean windows-1252, which also maps the bytes 0x80 to 0x9F to printable characters.
std::string converter_name(std::string_view charset)
{
    const std::string lower = ascii_lower(charset);
    for (const char* label : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1",
                              "us-ascii", "ascii", "cp819", "ibm819", "iso-ir-100"})
        if (lower == label)
            return "windows-1252";
    return std::string(charset);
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
        throw std::runtime_error(std::string("Could not open the UTF-8 converter: ") +
                                 u_errorName(status));

    // ICU counts in int32_t; a body is capped far below that by the HTTP client.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
        throw std::runtime_error("Body too large to decode");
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
                       body.data() + body.size(), pivot, &pivot_source, &pivot_target,
                       pivot + 1024, first, true, &status);
        first = false;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            const auto used = static_cast<std::size_t>(target - out.data());
            out.resize(out.size() * 2);
            target = out.data() + used;
            continue;
        }
        if (U_FAILURE(status))
            throw std::runtime_error("Could not decode the body as " + name + ": " +
                                     u_errorName(status));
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
        while (back > 0 && is_space(lower[back - 1]))
            --back;
        if (back == 0 || lower[back - 1] != ';')
            continue;
        std::string value = value_after_charset(content_type, pos);
        if (!value.empty())
            return value;
    }
    return {};
}

std::string charset_from_meta(std::string_view html)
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
        std::string value = value_after_charset(head, meta + charset);
        if (!value.empty())
            return value;
    }
    return {};
}

namespace {

// Length of the UTF-8 sequence at `pos` (at least 1), and whether it is well formed.
std::pair<std::size_t, bool> utf8_sequence_at(std::string_view bytes, std::size_t pos)
{
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
    if (data[0] < 0x80)
        return {1, true};
    UChar32 c = 0;
    int32_t i = 0;
    const auto avail = static_cast<int32_t>(std::min<std::size_t>(bytes.size() - pos, 4));
    U8_NEXT(data, i, avail, c);
    return {static_cast<std::size_t>(i), c >= 0};
}

}  // namespace

std::string repair_utf8(std::string_view bytes)
{
    // Most pages are well formed: they are copied as they are.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto [length, valid] = utf8_sequence_at(bytes, pos);
        if (!valid)
            break;
        pos += length;
    }
    if (pos == bytes.size())
        return std::string(bytes);

    std::string out(bytes.substr(0, pos));
    out.reserve(bytes.size() + 16);
    while (pos < bytes.size()) {
        const auto [length, valid] = utf8_sequence_at(bytes, pos);
        if (valid)
            out.append(bytes.substr(pos, length));
        else
            out.append("\xEF\xBF\xBD");
        pos += length;
    }
    return out;
}

std::string body_to_text(std::string_view body, std::string_view content_type)
{
    std::string charset = charset_from_content_type(content_type);
    if (charset.empty()) {
        charset = charset_from_meta(body);
        // A page that could read its own meta element as ASCII is not in UTF-16.
        if (ascii_lower(charset).starts_with("utf-16"))
            charset.clear();
    }
    if (!is_utf8_name(charset)) {
        std::string out;
        if (decode_with(converter_name(charset), body, out))
            return out;
    }
    return repair_utf8(body);
}

}  // namespace sitelark
