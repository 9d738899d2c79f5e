/*
 * Collects links, anchors and the base URL tag by tag, then hands them over as one PageLinks. The
 * read functions decode attribute values and return false as soon as one cannot be decoded or the
 * link limit is reached, which ends the scan's claim to the page. take() comes last: it moves the
 * results out and leaves the per-kind counts as they were, so it is good for one call.
 */
#include "urls/FoundLinks.h"

#include "urls/ScanText.h"

#include <algorithm>
#include <array>
#include <utility>

namespace sitelark {

namespace {

// Indexed by row, the tag's value minus one, so the order must match that of the link-bearing tags
// in ScanTag.
constexpr std::array<std::string_view, 9> LINK_TYPES = {
    "anchor",       "stylesheet/link", "script", "image", "iframe",
    "media-source", "video",           "audio",  "form",
};

}  // namespace

bool FoundLinks::read_svg_id(const Attributes& attributes)
{
    if (attributes.present[Attributes::id] && !attributes.value[Attributes::id].empty()) {
        if (!decode_value(attributes.value[Attributes::id], _value)) {
            return false;
        }
        _anchors.push_back(_value);
    }
    return true;
}

bool FoundLinks::read_named(ScanTag tag, const Attributes& attributes)
{
    if (attributes.present[Attributes::id] && !attributes.value[Attributes::id].empty()) {
        if (!decode_value(attributes.value[Attributes::id], _value)) {
            return false;
        }
        if (!_value.empty()) {
            _anchors.push_back(_value);
        }
    }
    if (tag == ScanTag::a && attributes.present[Attributes::name] &&
        !attributes.value[Attributes::name].empty()) {
        if (!decode_value(attributes.value[Attributes::name], _value)) {
            return false;
        }
        if (!_value.empty()) {
            _anchors.push_back(_value);
        }
    }
    // The first base with an href wins, even an empty one; a base without href leaves the place
    // free for a later one.
    if (tag == ScanTag::base && !_base && attributes.present[Attributes::href]) {
        if (!decode_value(attributes.value[Attributes::href], _value)) {
            return false;
        }
        _base = _value;
    }
    return true;
}

bool FoundLinks::read_link_of(ScanTag tag, const Attributes& attributes)
{
    // The link kinds: each link-bearing element's one attribute that holds its link.
    const auto which = tag == ScanTag::a || tag == ScanTag::link
                           ? Attributes::href
                           : (tag == ScanTag::form ? Attributes::action : Attributes::src);
    if (attributes.present[which] && !attributes.value[which].empty()) {
        // A local string rather than _value, because the link takes over its buffer.
        std::string url;
        if (!decode_value(attributes.value[which], url)) {
            return false;
        }
        if (!url.empty()) {
            // Tested only for a link about to be kept, so empty values never count towards the
            // limit.
            if (_links.size() >= _max_links) {
                return false;
            }
            const auto row = static_cast<std::uint8_t>(static_cast<int>(tag) - 1);
            ++_per_row[row];
            _links.push_back({row, std::move(url)});
        }
    }
    return true;
}

PageLinks FoundLinks::take()
{
    PageLinks page;
    page.base_href = std::move(_base);
    // std::unique drops only neighbouring repeats, hence the sort.
    std::sort(_anchors.begin(), _anchors.end());
    _anchors.erase(std::unique(_anchors.begin(), _anchors.end()), _anchors.end());
    page.anchors = std::move(_anchors);
    // A counting sort: next[row] is where the next link of that kind goes. Counts of 2, 0 and 1
    // give starts 0, 2 and 2. Walking _links in page order keeps that order within each kind.
    std::array<std::size_t, 9> next{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < next.size(); ++row) {
        next[row] = at;
        at += _per_row[row];
    }
    page.links.resize(_links.size());
    for (Found& found : _links) {
        DiscoveredLink& link = page.links[next[found.row]++];
        link.url = std::move(found.url);
        link.link_type = LINK_TYPES[found.row];
    }
    return page;
}

}  // namespace sitelark
