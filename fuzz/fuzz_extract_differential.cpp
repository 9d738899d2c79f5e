// The scan of the tags against the tree parser: on any page, whenever the scan reads a page
// its links, base and anchors must be the tree's, and extract_page_links must give what the
// tree parser alone gives, refusals included. The first byte picks a bound on the links.

#include "urls/HtmlLinks.h"
#include "urls/LinkScanner.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Outcome {
    std::optional<sitelark::PageLinks> page;
    std::string refusal;

    bool operator==(const Outcome& other) const
    {
        if (refusal != other.refusal || page.has_value() != other.page.has_value())
            return false;
        return !page ||
               (page->links == other.page->links && page->base_href == other.page->base_href &&
                page->anchors == other.page->anchors);
    }
};

template <typename Extract>
Outcome run(Extract extract)
{
    Outcome outcome;
    try {
        outcome.page = extract();
    } catch (const sitelark::HtmlError& e) {
        outcome.refusal = e.what();
    }
    return outcome;
}

[[noreturn]] void differ(const char* what, std::string_view html)
{
    std::fprintf(stderr, "%s differ on: %.*s\n", what, static_cast<int>(html.size()), html.data());
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    sitelark::HtmlParseLimits limits;
    if (data[0] < 16)
        limits.max_links = data[0];
    const std::string_view html(reinterpret_cast<const char*>(data + 1), size - 1);

    const Outcome tree = run([&] { return sitelark::extract_page_links_by_tree(html, limits); });
    const Outcome chosen = run([&] { return sitelark::extract_page_links(html, limits); });
    if (!(chosen == tree))
        differ("extract_page_links and the tree parser", html);

    sitelark::ScanCost cost;
    const auto scanned =
        sitelark::scan_page_links(html, std::numeric_limits<std::size_t>::max(), cost);
    if (scanned && tree.page) {
        sitelark::HtmlParseLimits unbounded;
        const Outcome all =
            run([&] { return sitelark::extract_page_links_by_tree(html, unbounded); });
        if (!(Outcome{scanned, {}} == all))
            differ("The scan and the tree parser", html);
    }
    return 0;
}
