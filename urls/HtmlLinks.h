#pragma once

#include "base/Error.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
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

/// A page the HTML parser cannot handle safely: one beyond the parse limits, or one on which the
/// parser fails an assertion of its own.
class HtmlError : public Error {
public:
    using Error::Error;
};

/// Bounds on what parsing one page may take. Gumbo needs time and memory far beyond the page's
/// size for some hostile pages (deep nesting, formatting elements re-created thousands of times,
/// tens of thousands of unclosed elements). Real pages take 5 to 22 bytes of parser memory for
/// each byte of HTML (12 for the median page); the default bound leaves some room above that.
struct HtmlParseLimits {
    std::size_t base_memory = std::size_t{16} << 20;  ///< parser memory for any page, plus
    std::size_t memory_per_byte = 24;                 ///< this much for each byte of the page
    std::chrono::milliseconds cpu_time{10'000};       ///< CPU time of the calling thread
    const std::atomic<bool>* cancel = nullptr;        ///< when set, ends the parse (HtmlError)
    /// Pages whose elements nest deeper than this (as a quick scan estimates) are refused before
    /// parsing: the parser's time grows with the square of the depth, and browsers stop nesting
    /// long before this.
    std::size_t max_nesting = 4096;
    /// Pages with more link-bearing attributes than this are refused (HtmlError) once the parse
    /// shows it, before their links are gathered: what a crawl does with each link costs memory
    /// and time, so a crawl bounds the links one page may hand it. No bound by default.
    std::size_t max_links = std::numeric_limits<std::size_t>::max();
};

/// The most memory the parser may take for a page of `page_size` bytes within `limits`
/// (saturating). Thread-safe.
std::size_t html_parse_memory(std::size_t page_size, const HtmlParseLimits& limits);

/// Finds the link-bearing attributes of the nine element kinds in `html`, grouped by kind in the
/// fixed selector order and, within a kind, in document order. `page_url` is not used.
/// Throws HtmlError for a page beyond the default HtmlParseLimits (or 4 GiB), one that makes
/// the parser fail, or a parse cancelled through the limits; std::bad_alloc when memory runs
/// out. The first call installs a process-wide SIGABRT handler that turns an assertion failure
/// inside the parser into that HtmlError and hands any other abort on to the previous handler.
/// Thread-safe; nothing is printed, apart from the parser's own message when one of its
/// assertions fails.
std::vector<DiscoveredLink> extract_links_from_html(std::string_view page_url,
                                                    std::string_view html);

/// As above, within the given limits.
std::vector<DiscoveredLink> extract_links_from_html(std::string_view page_url,
                                                    std::string_view html,
                                                    const HtmlParseLimits& limits);

/// What a page says about its links: the links as extract_links_from_html gives them, and the
/// address the page names as the base for resolving them.
struct PageLinks {
    std::vector<DiscoveredLink> links;
    /// The "href" of the first HTML "base" element that has one (in document order, outside
    /// templates), character references decoded, possibly empty; nothing when there is none.
    std::optional<std::string> base_href;
    /// The fragment targets the page declares, sorted and distinct: the "id" of every element
    /// and the "name" of every "a" element written in the page (outside templates), character
    /// references decoded, empty values left out; every one of them (their memory is bounded
    /// by the page's size, as each takes a few bytes of it).
    std::vector<std::string> anchors;
};

/// The links of `html` and its base element's "href"; throws as extract_links_from_html does.
/// Thread-safe.
PageLinks extract_page_links(std::string_view html, const HtmlParseLimits& limits = {});

/// The most heap memory the one-pass scan of extract_page_links_by_scan takes for a page of
/// `page_size` bytes, its result included (saturating): a small part of what the tree parser
/// may take (html_parse_memory). Thread-safe.
std::size_t scan_memory(std::size_t page_size);

/// The links of `html` as extract_page_links gives them, read by the one-pass scan alone, for
/// the pages it reads exactly; nothing for the others, which need the tree parser
/// (extract_page_links_by_tree gives what extract_page_links would for them). Takes at most
/// scan_memory(html.size()). Throws HtmlError for a page of a size or depth beyond `limits`
/// (as extract_page_links does, before reading it), std::bad_alloc when memory runs out.
/// Thread-safe.
std::optional<PageLinks> extract_page_links_by_scan(std::string_view html,
                                                    const HtmlParseLimits& limits = {});

/// The same, always from the tree the HTML parser builds (extract_page_links takes this way for
/// the pages a scan of the tags cannot read exactly): the reference the scan is held to.
PageLinks extract_page_links_by_tree(std::string_view html, const HtmlParseLimits& limits = {});

}  // namespace sitelark
