#pragma once

#include <cstdint>
#include <string_view>

namespace sitelark {

/// A tag name of up to eight bytes as one number, for a switch over element names: equal names
/// give equal numbers, so lower-case the name first. 0, no element's, for a longer name or one
/// holding a NUL byte.
constexpr std::uint64_t tag_key(std::string_view name) noexcept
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

/// Whether the element of this name key (tag_key of the lower-case name) is void: it has no
/// content and no end tag.
constexpr bool is_void_element(std::uint64_t name) noexcept
{
    switch (name) {
    case tag_key("area"):
    case tag_key("base"):
    case tag_key("basefont"):
    case tag_key("bgsound"):
    case tag_key("br"):
    case tag_key("col"):
    case tag_key("embed"):
    case tag_key("frame"):
    case tag_key("hr"):
    case tag_key("img"):
    case tag_key("input"):
    case tag_key("keygen"):
    case tag_key("link"):
    case tag_key("meta"):
    case tag_key("param"):
    case tag_key("source"):
    case tag_key("track"):
    case tag_key("wbr"):
        return true;
    default:
        return false;
    }
}

}  // namespace sitelark
