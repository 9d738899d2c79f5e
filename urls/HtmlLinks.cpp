#include "urls/HtmlLinks.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/Ascii.h"
#include "urls/LinkScanner.h"
#include "urls/NestingDepth.h"
#include "urls/ParseArena.h"

namespace sitelark {
namespace {

/// The deepest pages read by the scan: beyond, the tree parser's time on a page grows with the
/// square of its depth and may pass its CPU bound.
constexpr std::size_t SCAN_MAX_DEPTH = 512;
/// The scan takes pages of up to this many bytes for each millisecond of the tree parser's
/// CPU bound: 1 MB a second, a tenth of the tree parser's rate on real pages (13 to 15 MB a
/// second in a release build).
constexpr std::size_t SCAN_BYTES_PER_CPU_MS = 1000;
/// What the scan takes (scan_memory): a few kilobytes for any page, and for each byte some
/// bytes of its open elements, links and anchors, the vectors that hold them at up to twice
/// their size and, while one grows, its old copy beside it. The most measured is 13.1 bytes a
/// byte (a page of nothing but "<p>"); a page of tags of three bytes could reach 16.
constexpr std::size_t SCAN_BASE_MEMORY = std::size_t{256} << 10;
constexpr std::size_t SCAN_MEMORY_PER_BYTE = 24;

struct Selector {
    GumboTag tag;
    const char* attribute;
    std::string_view link_type;
};

constexpr std::array<Selector, 9> SELECTORS = {{
    {GUMBO_TAG_A, "href", "anchor"},
    {GUMBO_TAG_LINK, "href", "stylesheet/link"},
    {GUMBO_TAG_SCRIPT, "src", "script"},
    {GUMBO_TAG_IMG, "src", "image"},
    {GUMBO_TAG_IFRAME, "src", "iframe"},
    {GUMBO_TAG_SOURCE, "src", "media-source"},
    {GUMBO_TAG_VIDEO, "src", "video"},
    {GUMBO_TAG_AUDIO, "src", "audio"},
    {GUMBO_TAG_FORM, "action", "form"},
}};

// Elements the page text did not write: made up by the parser, re-created from formatting
// elements, cloned by the adoption agency, or renamed (<image> to <img>, <isindex> to a form).
constexpr unsigned NOT_WRITTEN_BY_TEXT =
    GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
    GUMBO_INSERTION_FROM_ISINDEX | GUMBO_INSERTION_FROM_IMAGE |
    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

/// The value of the attribute `name` without a namespace, or null; the first one written wins
/// (gumbo keeps only the first of repeated attributes).
const char* attribute_value(const GumboElement& element, const char* name)
{
    const GumboVector& attributes = element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* attribute = static_cast<const GumboAttribute*>(attributes.data[i]);
        if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE &&
            std::strcmp(attribute->name, name) == 0) {
            return attribute->value;
        }
    }
    return nullptr;
}

/// Keeps a declared fragment target: a value that is not empty.
void add_anchor(std::vector<std::string>& anchors, const char* value)
{
    if (value != nullptr && value[0] != '\0') {
        anchors.emplace_back(value);
    }
}

/// Whether the start tag in the text names the element's tag: gumbo renames <image> to <img>
/// without always flagging it.
bool written_as(const GumboElement& element, GumboTag tag)
{
    const GumboStringPiece& original = element.original_tag;
    if (original.length < 2 || original.data[0] != '<') {
        return false;
    }
    const char* name = gumbo_normalized_tagname(tag);
    const std::size_t length = std::strlen(name);
    if (original.length < length + 2) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = original.data[i + 1];
        if (ascii_lower(c) != name[i]) {
            return false;
        }
    }
    // The name ends where the tag's name does: white space, "/" or ">".
    const char next = original.data[length + 1];
    return next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' ||
           next == '\f' || next == '\r';
}

struct Found {
    unsigned offset;
    const char* value;
};

struct ParseJob {
    const GumboOptions* options;
    const char* text;
    std::size_t size;
};

/// Runs gumbo inside ParseArena::parse_guarded: no object with a destructor lives here.
void* run_gumbo(void* argument)
{
    const auto* job = static_cast<const ParseJob*>(argument);
    return gumbo_parse_with_options(job->options, job->text, job->size);
}

std::string stop_message(ParseArena::Stop stop, std::size_t page_size, const ParseArena& arena,
                         const HtmlParseLimits& limits)
{
    const std::string page = "HTML page of " + std::to_string(page_size) + " bytes";
    if (stop == ParseArena::Stop::cancelled) {
        return "Parse of the " + page + " cancelled";
    }
    if (stop == ParseArena::Stop::parser_abort) {
        return page + " makes the HTML parser fail (gumbo assertion); refused";
    }
    if (stop == ParseArena::Stop::memory_limit) {
        return page + " needs more than " + std::to_string(arena.max_bytes() >> 20) +
               " MiB to parse; refused";
    }
    return page + " takes more than " + std::to_string(limits.cpu_time.count()) +
           " ms of CPU time to parse; refused";
}

}  // namespace

std::size_t html_parse_memory(std::size_t page_size, const HtmlParseLimits& limits)
{
    constexpr std::size_t MAX_SIZE = std::numeric_limits<std::size_t>::max();
    if (page_size != 0 && limits.memory_per_byte > MAX_SIZE / page_size) {
        return MAX_SIZE;
    }
    const std::size_t per_page = limits.memory_per_byte * page_size;
    return per_page <= MAX_SIZE - limits.base_memory ? limits.base_memory + per_page : MAX_SIZE;
}

std::vector<DiscoveredLink> extract_links_from_html(std::string_view page_url,
                                                    std::string_view html)
{
    return extract_links_from_html(page_url, html, HtmlParseLimits{});
}

std::vector<DiscoveredLink> extract_links_from_html(std::string_view /*page_url*/,
                                                    std::string_view html,
                                                    const HtmlParseLimits& limits)
{
    return extract_page_links(html, limits).links;
}

namespace {

/// Refuses a page too large for the tree parser's offsets or nested too deep; gives the depth.
std::size_t check_shape(std::string_view html, const HtmlParseLimits& limits)
{
    // Gumbo's offsets are unsigned int; beyond that the document order could not be told.
    if (html.size() >= std::numeric_limits<unsigned>::max()) {
        throw HtmlError("HTML page of " + std::to_string(html.size()) +
                        " bytes is too large for the parser");
    }

    // Deep nesting costs the parser time that grows with its square, so the same page would be
    // read on an idle machine and refused by the CPU limit on a busy one: refuse it by its
    // shape instead, the same everywhere.
    const std::size_t depth = estimated_nesting_depth(html, limits.max_nesting);
    if (depth > limits.max_nesting) {
        throw HtmlError("HTML page of " + std::to_string(html.size()) +
                        " bytes nests elements more than " + std::to_string(limits.max_nesting) +
                        " deep; refused");
    }
    return depth;
}

/// The tree the parser builds of `html`, held by `arena`. Throws HtmlError when a limit stops
/// the parse, std::bad_alloc when its memory runs out.
const GumboOutput* parse_tree(ParseArena& arena, std::string_view html,
                              const HtmlParseLimits& limits)
{
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParseArena::allocate;
    options.deallocator = &ParseArena::deallocate;
    options.userdata = &arena;
    // Recording parse errors copies the stack of open elements for each one: quadratic time and
    // memory on pages with many unclosed elements. The tree is the same without them.
    options.max_errors = 0;

    // Never destroyed with gumbo_destroy_output (recursive): the arena owns all of it.
    ParseJob job{&options, html.empty() ? "" : html.data(), html.size()};
    const auto* output = static_cast<const GumboOutput*>(arena.parse_guarded(&run_gumbo, &job));
    if (output == nullptr) {
        if (arena.stop() == ParseArena::Stop::out_of_memory) {
            throw std::bad_alloc();
        }
        throw HtmlError(stop_message(arena.stop(), html.size(), arena, limits));
    }
    return output;
}

/// What a walk of the tree finds: the links of each selector, the first base and the targets.
struct TreeFinds {
    std::array<std::vector<Found>, SELECTORS.size()> found;
    std::optional<Found> base;
    // Every target, repeats included until the end: a page's ids are at most a fraction of its
    // bytes, so this holds a few times the page's size at most (less than its parse took).
    std::vector<std::string> anchors;
    std::size_t links = 0;
};

/// Adds what the element `element`, written in the page's text, holds to `finds`. Throws
/// HtmlError past the limit of links.
void read_element(const GumboElement& element, bool in_template, TreeFinds& finds,
                  std::size_t html_size, const HtmlParseLimits& limits)
{
    // A template's content is no part of the document: its base does not count.
    if (element.tag == GUMBO_TAG_BASE && !in_template &&
        element.tag_namespace == GUMBO_NAMESPACE_HTML && written_as(element, GUMBO_TAG_BASE) &&
        (!finds.base || element.start_pos.offset < finds.base->offset)) {
        if (const char* href = attribute_value(element, "href")) {
            finds.base = Found{element.start_pos.offset, href};
        }
    }
    if (!in_template) {
        add_anchor(finds.anchors, attribute_value(element, "id"));
        if (element.tag == GUMBO_TAG_A)
            add_anchor(finds.anchors, attribute_value(element, "name"));
    }
    for (std::size_t row = 0; row < SELECTORS.size(); ++row) {
        if (SELECTORS[row].tag != element.tag || !written_as(element, element.tag)) {
            continue;
        }
        const char* value = attribute_value(element, SELECTORS[row].attribute);
        if (value != nullptr && value[0] != '\0') {
            if (++finds.links > limits.max_links) {
                throw HtmlError("HTML page of " + std::to_string(html_size) +
                                " bytes holds more than " + std::to_string(limits.max_links) +
                                " links; refused");
            }
            finds.found[row].push_back({element.start_pos.offset, value});
        }
    }
}

/// The page's links in the text's order, selector by selector, its base and its targets.
PageLinks page_links(TreeFinds& finds)
{
    std::size_t total = 0;
    for (const auto& row : finds.found) {
        total += row.size();
    }
    PageLinks page;
    if (finds.base) {
        page.base_href = finds.base->value;
    }
    std::vector<std::string>& anchors = finds.anchors;
    std::sort(anchors.begin(), anchors.end());
    anchors.erase(std::unique(anchors.begin(), anchors.end()), anchors.end());
    page.anchors = std::move(anchors);
    std::vector<DiscoveredLink>& links = page.links;
    links.reserve(total);
    for (std::size_t row = 0; row < SELECTORS.size(); ++row) {
        // The tree's order is not the text's (foster parenting moves elements); the position of
        // the start tag is.
        std::sort(finds.found[row].begin(), finds.found[row].end(),
                  [](const Found& a, const Found& b) { return a.offset < b.offset; });
        for (const Found& f : finds.found[row]) {
            links.push_back({f.value, SELECTORS[row].link_type});
        }
    }
    return page;
}

/// The links of a page of the right shape, read from the tree the parser builds.
PageLinks links_from_tree(std::string_view html, const HtmlParseLimits& limits)
{
    ParseArena arena(html_parse_memory(html.size(), limits), limits.cpu_time, limits.cancel);
    const GumboOutput* output = parse_tree(arena, html, limits);
    TreeFinds finds;
    struct Pending {
        const GumboNode* node;
        bool in_template;
    };
    std::vector<Pending> pending{{output->document, false}};
    while (!pending.empty()) {
        const auto [node, in_template] = pending.back();
        pending.pop_back();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            children = &node->v.element.children;
            if ((node->parse_flags & NOT_WRITTEN_BY_TEXT) == 0) {
                read_element(node->v.element, in_template, finds, html.size(), limits);
            }
        }
        if (children != nullptr) {
            const bool inside = in_template || node->type == GUMBO_NODE_TEMPLATE;
            for (unsigned i = 0; i < children->length; ++i) {
                pending.push_back({static_cast<const GumboNode*>(children->data[i]), inside});
            }
        }
    }
    return page_links(finds);
}

}  // namespace

PageLinks extract_page_links_by_tree(std::string_view html, const HtmlParseLimits& limits)
{
    check_shape(html, limits);
    return links_from_tree(html, limits);
}

namespace {

/// The scan's reading of a page whose shape passed check_shape at `depth`, when it gives what
/// the tree would; nothing otherwise.
std::optional<PageLinks> links_from_scan(std::string_view html, std::size_t depth,
                                         const HtmlParseLimits& limits)
{
    // The scan gives what the tree would, on pages the tree parser reads within its limits:
    // pages it may refuse go to it, so that it refuses them as before. Its time grows with
    // the depth of the tree and its memory with the elements (bounded from above by the
    // scan's counts); a page already cancelled is its to refuse.
    const bool cancelled = limits.cancel != nullptr && limits.cancel->load();
    const auto cpu_ms =
        static_cast<std::size_t>(std::max<std::int64_t>(limits.cpu_time.count(), 0));
    if (cancelled || depth > SCAN_MAX_DEPTH || html.size() / SCAN_BYTES_PER_CPU_MS > cpu_ms) {
        return std::nullopt;
    }
    ScanCost cost;
    std::optional<PageLinks> page = scan_page_links(html, limits.max_links, cost);
    if (page && cost.tree_memory(html.size()) > html_parse_memory(html.size(), limits)) {
        page.reset();
    }
    return page;
}

}  // namespace

std::size_t scan_memory(std::size_t page_size)
{
    constexpr std::size_t MAX_SIZE = std::numeric_limits<std::size_t>::max();
    if (page_size > (MAX_SIZE - SCAN_BASE_MEMORY) / SCAN_MEMORY_PER_BYTE) {
        return MAX_SIZE;
    }
    return SCAN_BASE_MEMORY + SCAN_MEMORY_PER_BYTE * page_size;
}

std::optional<PageLinks> extract_page_links_by_scan(std::string_view html,
                                                    const HtmlParseLimits& limits)
{
    return links_from_scan(html, check_shape(html, limits), limits);
}

PageLinks extract_page_links(std::string_view html, const HtmlParseLimits& limits)
{
    if (std::optional<PageLinks> page = links_from_scan(html, check_shape(html, limits), limits)) {
        return std::move(*page);
    }
    return links_from_tree(html, limits);
}

}  // namespace sitelark
