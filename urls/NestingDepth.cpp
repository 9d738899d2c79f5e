#include "urls/NestingDepth.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "text/Ascii.h"

namespace sitelark {
namespace {

/// A name of up to eight bytes as one number; 0 (no element's) for a longer one or one with a
/// NUL byte.
constexpr std::uint64_t key(std::string_view name)
{
    if (name.size() > 8)
        return 0;
    std::uint64_t k = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\0')
            return 0;
        k |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    return k;
}

// Void elements, elements whose end tag the parser infers when a sibling or the parent ends,
// and elements that close an open one of their kind: none of them deepens the tree when its end
// tag is left out.
bool not_nesting(std::uint64_t name)
{
    switch (name) {
    case key("area"):
    case key("base"):
    case key("br"):
    case key("col"):
    case key("embed"):
    case key("hr"):
    case key("img"):
    case key("input"):
    case key("link"):
    case key("meta"):
    case key("param"):
    case key("source"):
    case key("track"):
    case key("wbr"):
    case key("keygen"):
    case key("frame"):
    case key("basefont"):
    case key("bgsound"):
    case key("p"):
    case key("li"):
    case key("dt"):
    case key("dd"):
    case key("option"):
    case key("optgroup"):
    case key("tr"):
    case key("td"):
    case key("th"):
    case key("thead"):
    case key("tbody"):
    case key("tfoot"):
    case key("rb"):
    case key("rt"):
    case key("rtc"):
    case key("rp"):
    case key("caption"):
    case key("colgroup"):
    case key("html"):
    case key("head"):
    case key("a"):
    case key("button"):
    case key("nobr"):
    case key("form"):
        return true;
    default:
        return false;
    }
}

// Elements whose content is text up to their own end tag.
bool raw_text(std::uint64_t name)
{
    return name == key("script") || name == key("style") || name == key("textarea") ||
           name == key("title");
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
    char name[16];
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        ++at;
        if (at >= html.size())
            break;
        if (html.compare(at, 3, "!--") == 0) {  // a comment
            const std::size_t end = html.find("-->", at + 3);
            at = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const bool closing = html[at] == '/';
        const std::size_t name_at = at + (closing ? 1 : 0);
        if (name_at >= html.size() || !is_ascii_alpha(html[name_at]))
            continue;  // text, a declaration or a processing instruction
        std::size_t length = 0;
        std::size_t end = name_at;
        while (end < html.size() && length < sizeof name && html[end] != '>' && html[end] != '/' &&
               html[end] != ' ' && html[end] != '\t' && html[end] != '\n' && html[end] != '\r' &&
               html[end] != '\f')
            name[length++] = ascii_lower(html[end++]);
        const std::uint64_t name_key = key(std::string_view(name, length));
        const std::size_t tag_end = html.find('>', end);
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
