#pragma once

#include "urls/ScanTags.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sitelark {

/// The attributes of one tag that the extraction reads; the first of repeated ones counts.
struct Attributes {
    enum Name : std::uint8_t { href, src, action, id, name, count };
    std::array<std::string_view, count> value;
    std::array<bool, count> present{};
    std::size_t total = 0;

    static int which(std::string_view attribute)
    {
        switch (attribute.size()) {
        case 2:
            return iequals(attribute, "id") ? id : -1;
        case 3:
            return iequals(attribute, "src") ? src : -1;
        case 4:
            return iequals(attribute, "href") ? href : (iequals(attribute, "name") ? name : -1);
        case 6:
            return iequals(attribute, "action") ? action : -1;
        default:
            return -1;
        }
    }
};

/// The most attributes of one tag the scan reads: the tree parser's time grows with the square
/// of their number.
constexpr std::size_t MAX_ATTRIBUTES = 256;

/// Reads the markup of a page that the link scan passes over without following it element by
/// element: the attributes of a tag, comments and declarations, the text of a raw text element.
/// Each function takes `p` at what it reads and leaves it just past it; false means the page
/// must go to the tree parser (the markup runs to the end of the page or is read otherwise
/// there). One reader for one page and one thread.
class TagReader {
public:
    explicit TagReader(const char* end) : _end(end) {}

    /// The attributes of a tag, from just past its name up to and past its ">": those the scan
    /// reads go in `attributes` (nothing is kept for nullptr, as for an end tag), and
    /// `self_closing` says whether it ended in "/>".
    bool attributes(const char*& p, Attributes* attributes, bool* self_closing = nullptr);
    /// A comment from just past its "<!--", up to and past its "-->" or "--!>".
    bool comment(const char*& p);
    /// A declaration, a processing instruction or a bogus comment: up to and past its ">".
    bool past_gt(const char*& p);
    /// The text of the raw text element `tag`, named `name` in its start tag, from just past that
    /// tag up to and past its end tag.
    bool raw_text(const char*& p, std::string_view name, ScanTag tag);

private:
    const char* _end;
    std::array<std::string_view, MAX_ATTRIBUTES> _names;  // of the tag being read
};

}  // namespace sitelark
