#pragma once

#include <QString>

#include <string_view>

namespace sitelark {

/// The most characters (UTF-16 units) that one log line, one table cell or the detail line shows.
/// A URL has no length limit, and laying out megabytes of one line would hold the GUI thread for
/// minutes; the catalogue, the clipboard, the browser and the exports always get the whole text.
inline constexpr qsizetype DISPLAY_TEXT_LIMIT = 2000;

/// `text` when it has at most `limit` characters; otherwise its first `limit` - 1 characters
/// (never half a surrogate pair) followed by "…". `limit` must be at least 2. Any thread.
inline QString bounded_for_display(QString text, qsizetype limit = DISPLAY_TEXT_LIMIT)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit - 1;
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    text.truncate(keep);
    text.append(QChar(0x2026));
    return text;
}

/// The UTF-8 `text` as shown, bounded as by bounded_for_display; converts only the part that can
/// be shown. Any thread.
inline QString bounded_for_display(std::string_view text, qsizetype limit = DISPLAY_TEXT_LIMIT)
{
    // A character takes at most 4 bytes, so this many bytes still give more than `limit`
    // characters when the text is longer; a sequence cut here lies beyond the cut below.
    const std::size_t bytes = static_cast<std::size_t>(limit) * 4;
    if (text.size() > bytes)
        text = text.substr(0, bytes);
    return bounded_for_display(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                               limit);
}

}  // namespace sitelark
