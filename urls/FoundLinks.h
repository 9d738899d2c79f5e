#pragma once

#include "urls/HtmlLinks.h"
#include "urls/TagReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sitelark {

/// What the link scan finds in a page's tags: the links of the nine link-bearing elements, the
/// anchors and the base URL, with their attribute values decoded. Each function returns false
/// when a value must go to the tree parser (see decode_value) or the page holds more links
/// than allowed. One for one page and one thread.
class FoundLinks {
public:
    explicit FoundLinks(std::size_t max_links) : _max_links(max_links) {}

    /// The anchors a tag names (id, and name on a), and the page's first base URL.
    bool read_anchors_and_base(ScanTag tag, const Attributes& attributes)
    {
        return (!attributes.present[Attributes::id] && tag != ScanTag::a && tag != ScanTag::base) ||
               read_named(tag, attributes);
    }
    /// The anchor an element of an inline SVG drawing names.
    bool read_svg_id(const Attributes& attributes);
    /// The link of a link-bearing element: href of a and link, action of form, src of the rest.
    bool read_link(ScanTag tag, const Attributes& attributes)
    {
        return !is_link_tag(tag) || read_link_of(tag, attributes);
    }
    /// The page's links grouped by kind (a, link, script, img, iframe, source, video, audio,
    /// form) in the page's order within each, its anchors sorted without repeats, its base URL.
    PageLinks take();

private:
    bool read_named(ScanTag tag, const Attributes& attributes);
    bool read_link_of(ScanTag tag, const Attributes& attributes);

    struct Found {
        std::uint8_t row;  // the kind: the element's place among the link-bearing ones
        std::string url;
    };

    std::size_t _max_links;
    std::vector<Found> _links;
    std::array<std::size_t, 9> _per_row{};
    std::vector<std::string> _anchors;
    std::optional<std::string> _base;
    std::string _value;  // the last value decoded, its buffer reused
};

}  // namespace sitelark
