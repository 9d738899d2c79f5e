#include "HtmlLinks.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace sitelark {
namespace {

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

/// Holds every allocation of one parse. Gumbo frees its tree recursively, which overflows the
/// stack on deeply nested pages, so its deallocations are ignored and the whole arena is freed
/// at once instead. Its allocations follow malloc's alignment.
class Arena {
public:
    explicit Arena(std::size_t expected_size)
        : _chunk_size(std::clamp<std::size_t>(expected_size, MIN_CHUNK, MAX_CHUNK)) {}

    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    ~Arena() {
        for (void* chunk : _chunks) {
            std::free(chunk);
        }
    }

    static void* allocate(void* userdata, std::size_t size) {
        return static_cast<Arena*>(userdata)->_allocate(size);
    }

    static void deallocate(void* /*userdata*/, void* /*pointer*/) {}

private:
    static constexpr std::size_t ALIGN = alignof(std::max_align_t);
    static constexpr std::size_t MIN_CHUNK = 64 * 1024;
    static constexpr std::size_t MAX_CHUNK = 4 * 1024 * 1024;

    void* _allocate(std::size_t size) {
        if (size > std::numeric_limits<std::size_t>::max() - ALIGN) {
            out_of_memory();
        }
        size = std::max<std::size_t>((size + ALIGN - 1) & ~(ALIGN - 1), ALIGN);
        if (size > _left) {
            if (size > _chunk_size / 4) {
                return _new_chunk(size);  // a large block gets its own chunk; keep the current one
            }
            _next = static_cast<std::byte*>(_new_chunk(_chunk_size));
            _left = _chunk_size;
        }
        void* result = _next;
        _next += size;
        _left -= size;
        return result;
    }

    void* _new_chunk(std::size_t size) {
        // Reserve the slot first so that a failed push_back leaks nothing.
        if (_chunks.size() == _chunks.capacity()) {
            _chunks.reserve(_chunks.empty() ? 16 : _chunks.size() * 2);
        }
        void* chunk = std::malloc(size);
        if (chunk == nullptr) {
            out_of_memory();
        }
        _chunks.push_back(chunk);
        return chunk;
    }

    // Gumbo uses what it is given without a check and cannot be unwound by an exception, so an
    // exhausted memory ends the process here instead of in a null dereference inside gumbo.
    [[noreturn]] static void out_of_memory() { std::abort(); }

    std::vector<void*> _chunks;
    std::size_t _chunk_size;
    std::byte* _next = nullptr;
    std::size_t _left = 0;
};

/// The value of the attribute `name` without a namespace, or null; the first one written wins
/// (gumbo keeps only the first of repeated attributes).
const char* attribute_value(const GumboElement& element, const char* name) {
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

/// Whether the start tag in the text names the element's tag: gumbo renames <image> to <img>
/// without always flagging it.
bool written_as(const GumboElement& element, GumboTag tag) {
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
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != name[i]) {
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

}  // namespace

std::vector<DiscoveredLink> extract_links_from_html(std::string_view /*page_url*/,
                                                    std::string_view html) {
    // Gumbo's offsets are unsigned int; beyond that the document order could not be told.
    if (html.size() >= std::numeric_limits<unsigned>::max()) {
        throw HtmlError("page of " + std::to_string(html.size()) +
                        " bytes is too large for the HTML parser");
    }

    Arena arena(html.size() * 4);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &Arena::allocate;
    options.deallocator = &Arena::deallocate;
    options.userdata = &arena;
    // Recording parse errors copies the stack of open elements for each one: quadratic time and
    // memory on pages with many unclosed elements. The tree is the same without them.
    options.max_errors = 0;

    // Never destroyed with gumbo_destroy_output: the arena owns all of it.
    const GumboOutput* output = gumbo_parse_with_options(&options, html.empty() ? "" : html.data(), html.size());

    std::array<std::vector<Found>, SELECTORS.size()> found;
    std::vector<const GumboNode*> pending{output->document};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement& element = node->v.element;
            children = &element.children;
            if ((node->parse_flags & NOT_WRITTEN_BY_TEXT) == 0) {
                for (std::size_t row = 0; row < SELECTORS.size(); ++row) {
                    if (SELECTORS[row].tag != element.tag || !written_as(element, element.tag)) {
                        continue;
                    }
                    const char* value = attribute_value(element, SELECTORS[row].attribute);
                    if (value != nullptr && value[0] != '\0') {
                        found[row].push_back({element.start_pos.offset, value});
                    }
                }
            }
        }
        if (children != nullptr) {
            for (unsigned i = 0; i < children->length; ++i) {
                pending.push_back(static_cast<const GumboNode*>(children->data[i]));
            }
        }
    }

    std::size_t total = 0;
    for (const auto& row : found) {
        total += row.size();
    }
    std::vector<DiscoveredLink> links;
    links.reserve(total);
    for (std::size_t row = 0; row < SELECTORS.size(); ++row) {
        // The tree's order is not the text's (foster parenting moves elements); the position of
        // the start tag is.
        std::sort(found[row].begin(), found[row].end(),
                  [](const Found& a, const Found& b) { return a.offset < b.offset; });
        for (const Found& f : found[row]) {
            links.push_back({f.value, SELECTORS[row].link_type});
        }
    }
    return links;
}

}  // namespace sitelark
