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

}  // namespace sitelark
