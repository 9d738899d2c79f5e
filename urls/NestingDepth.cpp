#include "urls/NestingDepth.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/Ascii.h"

namespace sitelark {
namespace {

// Void elements, elements whose end tag the parser infers when a sibling or the parent ends,
// and elements that close an open one of their kind: none of them deepens the tree when its end
// tag is left out.
constexpr std::array<std::string_view, 42> NOT_NESTING = {
    "area",  "base",  "br",     "col",    "embed",  "hr",       "img",   "input",    "link",
    "meta",  "param", "source", "track",  "wbr",    "keygen",   "frame", "basefont", "bgsound",
    "p",     "li",    "dt",     "dd",     "option", "optgroup", "tr",    "td",       "th",
    "thead", "tbody", "tfoot",  "rb",     "rt",     "rtc",      "rp",    "caption",  "colgroup",
    "html",  "head",  "a",      "button", "nobr",   "form"};

// Elements whose content is text up to their own end tag.
constexpr std::array<std::string_view, 4> RAW_TEXT = {"script", "style", "textarea", "title"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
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
    std::string name;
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
        name.clear();
        std::size_t end = name_at;
        while (end < html.size() && name.size() < 16 && html[end] != '>' && html[end] != '/' &&
               html[end] != ' ' && html[end] != '\t' && html[end] != '\n' && html[end] != '\r' &&
               html[end] != '\f')
            name += ascii_lower(html[end++]);
        const std::size_t tag_end = html.find('>', end);
        if (tag_end == std::string_view::npos)
            break;
        at = tag_end + 1;
        if (contains(NOT_NESTING, name))
            continue;
        if (closing) {
            depth -= depth > 0 ? 1 : 0;
            continue;
        }
        if (html[tag_end - 1] == '/')
            continue;  // written as self-closing
        if (contains(RAW_TEXT, name)) {
            at = find_end_tag(html, at, name);
            continue;
        }
        deepest = std::max(deepest, ++depth);
        if (deepest > limit)
            return deepest;
    }
    return deepest;
}

}  // namespace sitelark
