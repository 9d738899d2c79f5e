#include "text/Text.h"

#include "text/Ascii.h"
#include "text/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <new>

namespace sitelark {
namespace {

// ICU counts in int32_t; a valid run longer than this is folded in several pieces. A cut can
// only change the final-sigma context at the cut, which no real text reaches.
constexpr std::size_t MAX_RUN_UNITS = std::size_t{1} << 28;

/// Lower-cases one run of well-formed UTF-8 and appends it to `out`.
void append_folded_run(std::string_view run, std::string& out)
{
    std::u16string utf16;
    utf16.reserve(run.size());
    for (std::size_t pos = 0; pos < run.size();) {
        const Utf8Char decoded = decode_utf8(run, pos);
        pos += decoded.length;
        if (decoded.code_point == INVALID_CODE_POINT) {
            continue;  // not reached: the caller hands over well-formed runs only
        }
        const auto c = static_cast<UChar32>(decoded.code_point);
        if (c <= 0xFFFF) {
            utf16.push_back(static_cast<char16_t>(c));
        } else {
            utf16.push_back(static_cast<char16_t>(U16_LEAD(c)));
            utf16.push_back(static_cast<char16_t>(U16_TRAIL(c)));
        }
    }

    // The full mapping can grow the text (U+0130 becomes two code points); retry once with the
    // size ICU asks for.
    std::u16string lowered(utf16.size() + 16, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                  utf16.data(), static_cast<int32_t>(utf16.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        lowered.assign(static_cast<std::size_t>(length), u'\0');
        status = U_ZERO_ERROR;
        length = u_strToLower(lowered.data(), length, utf16.data(),
                              static_cast<int32_t>(utf16.size()), "", &status);
    }
    if (U_FAILURE(status)) {
        if (status == U_MEMORY_ALLOCATION_ERROR) {
            throw std::bad_alloc();
        }
        out.append(run);  // cannot happen for well-formed input; keep the text rather than lose it
        return;
    }
    lowered.resize(static_cast<std::size_t>(length));

    for (std::size_t i = 0; i < lowered.size();) {
        UChar32 c = 0;
        U16_NEXT(lowered.data(), i, lowered.size(), c);
        append_utf8(out, static_cast<char32_t>(c));  // ICU's output is well-formed UTF-16
    }
}

bool is_white_space(char32_t c)
{
    return c != INVALID_CODE_POINT && u_isUWhiteSpace(static_cast<UChar32>(c));
}

}  // namespace

std::string fold_lower(std::string_view utf8)
{
    if (is_ascii(utf8)) {
        return ascii_lower(utf8);
    }

    // Well-formed runs are folded with their context (final sigma); ill-formed bytes are copied.
    std::string out;
    out.reserve(utf8.size() + 8);
    std::size_t run_start = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const auto [c, length] = decode_utf8(utf8, pos);
        if (c == INVALID_CODE_POINT || pos - run_start >= MAX_RUN_UNITS) {
            if (pos > run_start) {
                append_folded_run(utf8.substr(run_start, pos - run_start), out);
            }
            if (c == INVALID_CODE_POINT) {
                out.append(utf8.substr(pos, length));
                pos += length;
                run_start = pos;
                continue;
            }
            run_start = pos;
        }
        pos += length;
    }
    if (pos > run_start) {
        append_folded_run(utf8.substr(run_start, pos - run_start), out);
    }
    return out;
}

std::string_view trim_unicode_space(std::string_view utf8)
{
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const auto [c, length] = decode_utf8(utf8, begin);
        if (!is_white_space(c)) {
            break;
        }
        begin += length;
    }

    std::size_t end = utf8.size();
    while (end > begin) {
        // Step back over at most three continuation bytes to the lead byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [c, length] = decode_utf8(utf8, start);
        if (start + length != end || !is_white_space(c)) {
            break;
        }
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

}  // namespace sitelark
