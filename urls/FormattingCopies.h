#pragma once

#include "urls/ScanTags.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sitelark {

/// The formatting elements (b, i, a, ...) a page leaves open, followed by the link scan for the
/// tree parser's memory bound: at each tag where the tree parser may re-create them, their
/// weight (each element and its attributes) is added to the count it is given
/// (ScanCost::open_formatting). A formatting element that ends around a block opened inside it
/// makes the tree parser copy elements in ways the bound does not count: the page then goes to
/// the tree parser. One for one page and one thread.
class FormattingCopies {
public:
    explicit FormattingCopies(std::size_t& copies) : _copies(copies) {}

    /// Before a start tag's attributes: its lower-case name, of up to ten bytes.
    void note_start(std::string_view lowered)
    {
        if (!_formatting.empty() && is_special_container(lowered)) {
            _specials.push_back(special_key(lowered));
        }
    }
    /// At a start tag of `tag`, named `short_name` in lower case ("" past eight bytes).
    void at_start_tag(ScanTag tag, std::string_view short_name)
    {
        if (!_formatting.empty() && !_irregular) {
            _irregular = closes_formatting(tag, short_name);
        }
        if (_irregular) {
            _copies += _weight;
        }
    }
    /// A formatting element opened with `attributes` attributes; a new a or nobr first ends an
    /// open one. False when the page must go to the tree parser.
    bool open(ScanTag tag, std::size_t attributes);
    /// An element opened other than raw text or svg, `name` as written.
    void opened(std::string_view name, std::string_view short_name)
    {
        if (!_irregular && !is_void(short_name)) {
            _open.push_back(name);
        }
    }
    /// At an end tag of `tag`, `name` as written. False when the page must go to the tree
    /// parser.
    bool at_end_tag(ScanTag tag, std::string_view name)
    {
        if (!_irregular) {
            // Most end tags close the last element opened.
            if (!_open.empty() && iequals_ascii(_open.back(), name)) {
                _open.pop_back();
            } else {
                close_open(name);
            }
        }
        if (is_formatting(tag) && !end(tag)) {
            return false;
        }
        // Elements this end tag closes may make the parser copy the formatting elements still
        // open at the next tag or text.
        if (_irregular) {
            _copies += _weight;
        }
        if (!_specials.empty() && name.size() <= 10) {
            close_special(name);
        }
        return true;
    }

private:
    /// Whether a start tag may close a formatting element other than by its end tag.
    bool closes_formatting(ScanTag tag, std::string_view short_name) const;
    bool end(ScanTag tag);
    /// An end tag that does not close the last element opened: it may close a formatting
    /// element on the way.
    void close_open(std::string_view name);
    void close_special(std::string_view name);

    std::size_t& _copies;
    /// The formatting elements left open, with the number of special elements open when each
    /// began and its weight (itself and its attributes, what a copy of it costs the tree).
    struct OpenFormatting {
        ScanTag tag;
        std::size_t specials;
        std::size_t weight;
    };
    std::vector<OpenFormatting> _formatting;
    std::size_t _weight = 0;
    std::vector<std::uint64_t> _specials;  // special elements opened inside formatting ones
    /// The open elements, as the scan sees them: the tree's, with some it has closed, until a
    /// tag may have closed a formatting element other than by its own end tag. From then on
    /// (`_irregular`) the tree parser may copy formatting elements at any tag.
    std::vector<std::string_view> _open;
    bool _irregular = false;
};

}  // namespace sitelark
