// Reads every .html page under the folders given and compares the links extract_page_links
// gives with those of the tree parser alone; counts the pages the scan hands to the tree
// parser. With --memory it also finds the least memory the tree parser needs for each page
// and checks that the scan's bound on it holds. Exits 1 when any page differs.
//   links_sameness [--memory] [--show N] folder...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "urls/HtmlLinks.h"
#include "urls/LinkScanner.h"

namespace {

using sitelark::HtmlParseLimits;
using sitelark::PageLinks;

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The result of one extraction as text, refusals included, for comparing.
template <typename Extract>
std::string outcome(Extract extract)
{
    std::ostringstream out;
    try {
        const PageLinks page = extract();
        for (const auto& link : page.links)
            out << link.link_type << ' ' << link.url << '\n';
        out << "base " << (page.base_href ? "= " + *page.base_href : "none") << '\n';
        for (const auto& anchor : page.anchors)
            out << "# " << anchor << '\n';
    } catch (const sitelark::HtmlError& e) {
        out << "refused: " << e.what() << '\n';
    }
    return out.str();
}

/// The least memory (to 64 KiB) within which the tree parser reads the page.
std::size_t tree_memory_needed(const std::string& html)
{
    std::size_t low = 0;
    std::size_t high = std::size_t{1} << 34;
    while (high - low > (std::size_t{64} << 10)) {
        const std::size_t middle = low + (high - low) / 2;
        HtmlParseLimits limits;
        limits.base_memory = middle;
        limits.memory_per_byte = 0;
        try {
            sitelark::extract_page_links_by_tree(html, limits);
            high = middle;
        } catch (const sitelark::HtmlError&) {
            low = middle;
        }
    }
    return high;
}

}  // namespace

int main(int argc, char** argv)
{
    bool memory = false;
    int show = 3;
    std::vector<std::filesystem::path> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--memory") {
            memory = true;
        } else if (arg == "--show" && i + 1 < argc) {
            show = std::atoi(argv[++i]);
        } else {
            roots.emplace_back(arg);
        }
    }
    if (roots.empty()) {
        std::cerr << "usage: links_sameness [--memory] [--show N] folder...\n";
        return 2;
    }
    int status = 0;
    for (const auto& root : roots) {
        std::vector<std::filesystem::path> pages;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 root, std::filesystem::directory_options::follow_directory_symlink)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".html" || extension == ".htm"))
                pages.push_back(entry.path());
        }
        std::sort(pages.begin(), pages.end());
        std::size_t differ = 0;
        std::size_t handed_over = 0;
        std::size_t bytes = 0;
        std::size_t links = 0;
        double worst_headroom = 1e9;
        for (const auto& path : pages) {
            const std::string html = read_file(path);
            bytes += html.size();
            sitelark::ScanCost cost;
            const auto scanned = sitelark::scan_page_links(html, SIZE_MAX, cost);
            // Handed over: pages the scan cannot read, and those the tree parser might refuse
            // for their memory.
            if (!scanned ||
                cost.tree_memory(html.size()) > sitelark::html_parse_memory(html.size(), {})) {
                ++handed_over;
                if (show > 0) {
                    std::cout << "  tree parser for " << path.string() << '\n';
                    --show;
                }
            } else {
                links += scanned->links.size();
            }
            const std::string fast = outcome([&] { return sitelark::extract_page_links(html); });
            const std::string tree =
                outcome([&] { return sitelark::extract_page_links_by_tree(html); });
            if (fast != tree) {
                ++differ;
                std::cout << "DIFFERS: " << path.string() << '\n';
            }
            if (memory && scanned) {
                const double headroom = static_cast<double>(cost.tree_memory(html.size())) /
                                        static_cast<double>(tree_memory_needed(html));
                worst_headroom = std::min(worst_headroom, headroom);
            }
        }
        std::printf(
            "%s: %zu pages, %.1f MB, %zu links, %zu differ, %zu handed to the tree "
            "parser (%.2f%%)",
            root.string().c_str(), pages.size(), static_cast<double>(bytes) / 1e6, links, differ,
            handed_over,
            pages.empty()
                ? 0.0
                : 100.0 * static_cast<double>(handed_over) / static_cast<double>(pages.size()));
        if (memory)
            std::printf(", memory bound / need >= %.2f", worst_headroom);
        std::printf("\n");
        if (differ != 0)
            status = 1;
    }
    return status;
}
