#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// One link-bearing attribute value found in a page, with the kind of element it came from.
struct DiscoveredLink {
    std::string url;             ///< the attribute value, character references decoded
    std::string_view link_type;  ///< "anchor", "stylesheet/link", ... (static storage)

    bool operator==(const DiscoveredLink&) const = default;
};

/// A page the HTML parser cannot handle safely (for instance nested too deeply).
class HtmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Finds the link-bearing attributes of the nine element kinds in `html`, grouped by kind in the
/// fixed selector order and, within a kind, in document order. `page_url` is not used.
/// Throws HtmlError for a page beyond the parser's safe limits. Thread-safe.
std::vector<DiscoveredLink> extract_links_from_html(std::string_view page_url,
                                                    std::string_view html);

}  // namespace sitelark
