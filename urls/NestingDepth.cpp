#include "urls/NestingDepth.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "text/Ascii.h"
#include "urls/TagKey.h"

namespace sitelark {
namespace {

// Void elements, elements whose end tag the parser infers when a sibling or the parent ends,
// and elements that close an open one of their kind: none of them deepens the tree when its end
// tag is left out.
bool not_nesting(std::uint64_t name)
{
    if (is_void_element(name))
        return true;
    switch (name) {
    case tag_key("p"):
    case tag_key("li"):
    case tag_key("dt"):
    case tag_key("dd"):
    case tag_key("option"):
    case tag_key("optgroup"):
    case tag_key("tr"):
    case tag_key("td"):
    case tag_key("th"):
    case tag_key("thead"):
    case tag_key("tbody"):
    case tag_key("tfoot"):
    case tag_key("rb"):
    case tag_key("rt"):
    case tag_key("rtc"):
    case tag_key("rp"):
    case tag_key("caption"):
    case tag_key("colgroup"):
    case tag_key("html"):
    case tag_key("head"):
    case tag_key("a"):
    case tag_key("button"):
    case tag_key("nobr"):
    case tag_key("form"):
        return true;
    default:
        return false;
    }
}

// Elements whose content is text up to their own end tag.
bool raw_text(std::uint64_t name)
{
    // A switch: its labels are constants, where the keys compared in an expression were made
    // for every call.
    switch (name) {
    case tag_key("script"):
    case tag_key("style"):
    case tag_key("textarea"):
    case tag_key("title"):
        return true;
    default:
        return false;
    }
}

// Finds "</name" (any case) from `from`; the end of the text when there is none.
std::size_t find_end_tag(std::string_view html, std::size_t from, std::string_view name)
{
    for (std::size_t at = html.find("</", from); at != std::string_view::npos;
         at = html.find("</", at + 2)) {
        if (html.size() - at - 2 < name.size())
            break;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i)
            same = ascii_lower(html[at + 2 + i]) == name[i];
        if (same)
            return at;
    }
    return html.size();
}

}  // namespace

std::size_t estimated_nesting_depth(std::string_view html, std::size_t limit)
{
    std::size_t depth = 0;
    std::size_t deepest = 0;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        ++at;
        if (at >= html.size())
            break;
        if (html.size() - at >= 3 && html[at] == '!' && html[at + 1] == '-' &&
            html[at + 2] == '-') {  // a comment
            const std::size_t end = html.find("-->", at + 3);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = html[at] == '/';
        const std::size_t name_at = at + (closing ? 1 : 0);
        if (name_at >= html.size() || !is_ascii_alpha(html[name_at]))
            continue;  // text, a declaration or a processing instruction
        // The name's key, read as it is lowered: tag_key's, 0 for a name longer than a key
        // holds or one with a NUL byte. The name ends before any '>', so the tag's end is the
        // first '>' from its start.
        std::uint64_t name_key = 0;
        std::size_t length = 0;
        bool keyless = false;
        for (std::size_t end = name_at; end < html.size() && length <= 8; ++end, ++length) {
            const char c = html[end];
            if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                c == '\f')
                break;
            if (length == 8 || c == '\0') {
                keyless = true;
                continue;
            }
            name_key |= std::uint64_t{static_cast<unsigned char>(ascii_lower(c))} << (8 * length);
        }
        if (keyless)
            name_key = 0;
        const std::size_t tag_end = html.find('>', name_at);
        if (tag_end == std::string_view::npos)
            break;
        at = tag_end + 1;
        if (not_nesting(name_key))
            continue;
        if (closing) {
            depth -= depth > 0 ? 1 : 0;
            continue;
        }
        if (html[tag_end - 1] == '/')
            continue;  // written as self-closing
        if (raw_text(name_key)) {
            char name[8];
            for (std::size_t i = 0; i < length; ++i)
                name[i] = static_cast<char>(name_key >> (8 * i));
            at = find_end_tag(html, at, std::string_view(name, length));
            continue;
        }
        deepest = std::max(deepest, ++depth);
        if (deepest > limit)
            return deepest;
    }
    return deepest;
}

}  // namespace sitelark
