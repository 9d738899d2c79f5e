#include "urls/TagReader.h"

#include "text/Ascii.h"
#include "urls/ScanText.h"

#include <cstring>

namespace sitelark {

namespace {

/// An attribute's value from just past its "=", quoted or not.
bool read_value(const char*& p, const char* end, std::string_view& value)
{
    ++p;
    while (p < end && is_ascii_space(*p)) {
        ++p;
    }
    if (p == end) {
        return false;
    }
    if (*p == '"' || *p == '\'') {
        const char* open = p + 1;
        const auto* close =
            static_cast<const char*>(std::memchr(open, *p, static_cast<std::size_t>(end - open)));
        if (close == nullptr) {
            return false;
        }
        value = std::string_view(open, static_cast<std::size_t>(close - open));
        p = close + 1;
    } else if (*p != '>') {
        const char* open = p;
        while (p < end && !is_ascii_space(*p) && *p != '>') {
            ++p;
        }
        if (p == end) {
            return false;
        }
        value = std::string_view(open, static_cast<std::size_t>(p - open));
    }
    return true;
}

/// An attribute read, kept in `attributes` (its name in `names`) when the scan reads it; false for
/// a tag the tree parser reads otherwise (too many attributes, a repeat it drops the next one
/// after).
bool record(Attributes& attributes, std::array<std::string_view, MAX_ATTRIBUTES>& names,
            std::string_view name, std::string_view value, bool has_value)
{
    // The tree parser looks for repeats of each attribute among those before it.
    if (attributes.total == MAX_ATTRIBUTES) {
        return false;
    }
    // After a repeated attribute without a value the tree parser drops the next one.
    if (!has_value) {
        for (std::size_t i = 0; i < attributes.total; ++i) {
            if (iequals_ascii(names[i], name)) {
                return false;
            }
        }
    }
    names[attributes.total++] = name;
    const int found = Attributes::which(name);
    const auto which = static_cast<std::size_t>(found);
    if (found >= 0 && !attributes.present[which]) {
        attributes.present[which] = true;
        attributes.value[which] = value;
    }
    return true;
}

}  // namespace

bool TagReader::attributes(const char*& p, Attributes* attributes, bool* self_closing)
{
    while (true) {
        while (p < _end && is_ascii_space(*p)) {
            ++p;
        }
        if (p == _end) {
            return false;
        }
        if (*p == '>') {
            ++p;
            return true;
        }
        if (*p == '/') {
            ++p;
            if (p == _end) {
                return false;
            }
            if (*p == '>') {
                ++p;
                if (self_closing != nullptr) {
                    *self_closing = true;
                }
                return true;
            }
            continue;
        }
        const char* name_start = p++;
        while (p < _end && !is_ascii_space(*p) && *p != '/' && *p != '>' && *p != '=') {
            ++p;
        }
        const std::string_view name(name_start, static_cast<std::size_t>(p - name_start));
        // The tree parser names attributes after replacing such characters, so two different
        // names may become one there.
        if (has_replaced_characters(name)) {
            return false;
        }
        while (p < _end && is_ascii_space(*p)) {
            ++p;
        }
        if (p == _end) {
            return false;
        }
        std::string_view value;
        const bool has_value = *p == '=';
        if (has_value && !read_value(p, _end, value)) {
            return false;
        }
        if (attributes != nullptr && !record(*attributes, _names, name, value, has_value)) {
            return false;
        }
    }
}

bool TagReader::comment(const char*& p)
{
    // A comment ends at "-->" or "--!>", or at once as "<!-->" or "<!--->".
    if (p < _end && *p == '>') {
        ++p;
        return true;
    }
    if (_end - p >= 2 && p[0] == '-' && p[1] == '>') {
        p += 2;
        return true;
    }
    const char* q = p;
    while (true) {
        const auto* dash =
            static_cast<const char*>(std::memchr(q, '-', static_cast<std::size_t>(_end - q)));
        if (dash == nullptr || _end - dash < 3) {
            return false;
        }
        if (dash[1] == '-') {
            if (dash[2] == '>') {
                p = dash + 3;
                return true;
            }
            if (dash[2] == '!' && _end - dash >= 4 && dash[3] == '>') {
                p = dash + 4;
                return true;
            }
        }
        q = dash + 1;
    }
}

bool TagReader::past_gt(const char*& p)
{
    const auto* gt =
        static_cast<const char*>(std::memchr(p, '>', static_cast<std::size_t>(_end - p)));
    if (gt == nullptr) {
        return false;
    }
    p = gt + 1;
    return true;
}

bool TagReader::raw_text(const char*& p, std::string_view name, ScanTag tag)
{
    const char* content = p;
    while (true) {
        const auto* lt =
            static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(_end - p)));
        if (lt == nullptr || static_cast<std::size_t>(_end - lt) < name.size() + 3) {
            return false;  // runs to the end of the page
        }
        p = lt + 1;
        if (*p != '/' || !iequals(std::string_view(p + 1, name.size()), raw_text_name(tag))) {
            continue;
        }
        const char after = p[1 + name.size()];
        if (!is_ascii_space(after) && after != '/' && after != '>') {
            continue;
        }
        if (tag == ScanTag::script &&
            std::string_view(content, static_cast<std::size_t>(lt - content)).find("<!--") !=
                std::string_view::npos) {
            return false;  // its escaped text hides end tags
        }
        p += 1 + name.size();
        return attributes(p, nullptr);
    }
}

}  // namespace sitelark
