#pragma once

// The names of elements as the link scan (LinkScanner.cpp) tells them apart: the elements it
// follows, and the sets of names the tree parser treats alike. Names are given lower-case
// unless a function says otherwise. Thread-safe.

#include "text/Ascii.h"
#include "urls/TagKey.h"

#include <cstdint>
#include <string_view>

namespace sitelark {

/// The elements whose tags the scan follows; other for the rest.
enum class ScanTag : std::uint8_t {
    other,
    // The nine link-bearing elements, in the order their links are grouped.
    a,
    link,
    script,
    img,
    iframe,
    source,
    video,
    audio,
    form,
    // Elements whose start or end tag the scan follows.
    base,
    html,
    head,
    body,
    table,
    caption,
    colgroup,
    col,
    tbody,
    thead,
    tfoot,
    tr,
    td,
    th,
    title,
    textarea,
    style,
    xmp,
    noembed,
    noframes,
    noscript,
    meta,
    bgsound,
    basefont,
    br,
    // Formatting elements (a is one too).
    b,
    big,
    code,
    em,
    font,
    i,
    nobr,
    s,
    small,
    strike,
    strong,
    tt,
    u,
    svg,
    // Elements whose content or existence only the tree parser can tell.
    tree_only,
};

/// The element of a lower-case tag name.
ScanTag classify_tag(std::string_view name);

/// Whether an element of this name may be the block that makes the tree parser clone
/// formatting elements around it when one of them ends inside it: a special element with
/// content, other than raw text.
bool is_special_container(std::string_view name);

/// Elements whose start tag closes no open element (phrasing content, and those the head
/// takes): inside a formatting element they leave it where it is.
bool closes_nothing(std::string_view name);

/// Whether the element of this name is void: no content, no end tag.
inline bool is_void(std::string_view name)
{
    return is_void_element(tag_key(name));
}

/// A key for a special element's name: its first eight bytes and its length.
inline std::uint64_t special_key(std::string_view name)
{
    return name.size() > 8 ? tag_key(name.substr(0, 8)) ^ name.size() : tag_key(name);
}

/// The elements of inline SVG drawings the scan reads (a name in any case): shapes and their
/// grouping, none of them one that HTML content may break out of or enter through.
bool is_plain_svg(std::string_view name);

/// The lower-case name of a raw text element (is_raw_text).
std::string_view raw_text_name(ScanTag tag);

inline bool is_link_tag(ScanTag tag)
{
    return tag >= ScanTag::a && tag <= ScanTag::form;
}

inline bool is_formatting(ScanTag tag)
{
    return tag == ScanTag::a || (tag >= ScanTag::b && tag <= ScanTag::u);
}

/// The elements whose content is text up to their end tag.
inline bool is_raw_text(ScanTag tag)
{
    switch (tag) {
    case ScanTag::script:
    case ScanTag::iframe:
    case ScanTag::title:
    case ScanTag::textarea:
    case ScanTag::style:
    case ScanTag::xmp:
    case ScanTag::noembed:
    case ScanTag::noframes:
        return true;
    default:
        return false;
    }
}

/// Elements the head takes, wherever they stand.
inline bool is_head_content(ScanTag tag)
{
    switch (tag) {
    case ScanTag::base:
    case ScanTag::basefont:
    case ScanTag::bgsound:
    case ScanTag::link:
    case ScanTag::meta:
    case ScanTag::title:
    case ScanTag::noframes:
    case ScanTag::style:
    case ScanTag::script:
        return true;
    default:
        return false;
    }
}

inline bool is_table_part(ScanTag tag)
{
    return tag >= ScanTag::caption && tag <= ScanTag::th;
}

/// Whether `text`, in any case, is `lower_name`.
inline bool iequals(std::string_view text, std::string_view lower_name)
{
    if (text.size() != lower_name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_name[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace sitelark
