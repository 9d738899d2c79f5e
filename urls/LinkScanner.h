#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "urls/HtmlLinks.h"

namespace sitelark {

/// What a scanned page would have cost the tree parser, counted on the way: enough to tell
/// whether the tree parser could have parsed it within its memory bound.
struct ScanCost {
    std::size_t elements = 0;      ///< start tags
    std::size_t attributes = 0;    ///< attributes of start tags
    std::size_t other_tokens = 0;  ///< end tags, comments and declarations
    /// For each tag, the formatting elements (b, i, a, ...) left open before it, summed: the
    /// most elements the tree parser may re-create for them.
    std::size_t open_formatting = 0;
    /// Upper bound on the memory the tree parser takes for the page, from the counts above.
    std::size_t tree_memory(std::size_t page_size) const;
};

/// Reads the links of `html` as extract_page_links does, in one pass over the tags and
/// without building the tree, for pages whose tree the tag sequence alone decides: the element
/// of each start tag exists or not, whatever its place. Gives nothing (the page then needs the
/// tree parser) when the page holds a construct where that is not so or not sure: foreign
/// content (svg, math), select, template, frameset, plaintext, a noscript in the head,
/// attributes merged into html or body, an image or isindex element, a script that opens a
/// comment, markup cut off by the end of the page, a tag of over 256 attributes, invalid UTF-8, a
/// NUL byte, a leading byte order mark, character references other than the common ones, or more
/// than `max_links` links. Never throws apart from std::bad_alloc; linear in the page's size;
/// thread-safe.
std::optional<PageLinks> scan_page_links(std::string_view html, std::size_t max_links,
                                         ScanCost& cost);

}  // namespace sitelark
