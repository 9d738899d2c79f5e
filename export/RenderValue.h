#pragma once

#include "catalogue/LinkRow.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace sitelark {

/// Appends `v` in decimal digits. Any thread.
inline void append_int(std::string& out, std::int64_t v)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
}

/// Appends `v` as the TXT and PDF lines show it: an integer in decimal digits, a text as stored,
/// NULL as "None". Any thread.
inline void append_rendered(std::string& out, LinkValue v)
{
    switch (v.kind()) {
    case LinkValue::Kind::null:
        out += "None";
        break;
    case LinkValue::Kind::integer:
        append_int(out, v.as_int());
        break;
    case LinkValue::Kind::text:
        out += v.as_text();
        break;
    }
}

}  // namespace sitelark
