#include "crawler/ResolveLinks.h"

#include "crawler/PageFetcher.h"
#include "text/Text.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace sitelark {
namespace {

/// The fragment a link carries (after its first "#"), without surrounding white space, tabs or
/// line breaks; "" for none.
std::string fragment_of(std::string_view link)
{
    const std::size_t hash = link.find('#');
    if (hash == std::string_view::npos)
        return {};
    std::string fragment;
    for (const char c : trim_unicode_space(link.substr(hash + 1)))
        if (c != '\t' && c != '\n' && c != '\r')
            fragment.push_back(c);
    return fragment;
}

/// The page's references for the history, each distinct (target, kind, fragment) once; none
/// without a list to keep them in. The references kept are their own keys: an open-addressed
/// table of at least twice as many slots as the page has links holds each one's hash and place
/// in the list, so that a reference met again costs one hash and no memory.
class References {
public:
    References(std::vector<PageReference>* out, std::size_t links) : _out(out)
    {
        if (_out)
            _slots.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * links)), Slot{});
    }

    void add(const std::string& target, std::string_view kind, std::string fragment)
    {
        if (!_out)
            return;
        const std::hash<std::string_view> hash;
        const std::size_t h = (hash(target) * 31 + hash(kind)) * 31 + hash(fragment);
        Slot* slot = _find(h);
        for (; slot->place != EMPTY; slot = _next(slot)) {
            const PageReference& r = (*_out)[slot->place];
            if (slot->hash == h && r.target == target && r.kind == kind && r.fragment == fragment)
                return;
        }
        *slot = {h, _out->size()};
        _out->push_back({target, std::string(kind), std::move(fragment)});
        if (2 * ++_kept > _slots.size())
            _grow();
    }

private:
    static constexpr std::size_t EMPTY = static_cast<std::size_t>(-1);
    struct Slot {
        std::size_t hash = 0;
        std::size_t place = EMPTY;
    };

    Slot* _find(std::size_t h) { return &_slots[h & (_slots.size() - 1)]; }
    Slot* _next(Slot* slot)
    {
        return slot + 1 == _slots.data() + _slots.size() ? _slots.data() : slot + 1;
    }

    // Never while the table is given no more references than the page has links.
    void _grow()
    {
        std::vector<Slot> old(_slots.size() * 2, Slot{});
        old.swap(_slots);
        for (const Slot& kept : old) {
            if (kept.place == EMPTY)
                continue;
            Slot* slot = _find(kept.hash);
            while (slot->place != EMPTY)
                slot = _next(slot);
            *slot = kept;
        }
    }

    std::vector<PageReference>* _out;
    std::vector<Slot> _slots;
    std::size_t _kept = 0;
};

}  // namespace

ResolvedLinks resolve_links(const PageLinks& links, const LinkResolution& where)
{
    ResolvedLinks out;
    // A link met again on the same page would only be refused by the catalogue again. The
    // links kept are known by their normalized URLs in `out.targets`, which never moves them;
    // one left out is left out again.
    std::unordered_set<std::string_view> handled;
    References references(where.references, links.links.size());
    out.targets.reserve(links.links.size());  // never grown: `found` views its strings
    out.found.reserve(links.links.size());
    for (const DiscoveredLink& link : links.links) {
        auto normalized = normalize_url(where.base, link.url);
        if (!normalized) {
            // A link to a place on the page itself is no link to catalogue, but its fragment
            // must be declared by the page.
            if (const auto own = trim_unicode_space(link.url); own.starts_with('#'))
                references.add(where.page_key, link.link_type, fragment_of(own));
            continue;
        }
        std::string login = hide_password(*normalized);
        references.add(normalized->normalized_url, link.link_type, fragment_of(link.url));
        if (handled.contains(normalized->normalized_url))
            continue;
        const bool internal = is_internal_url(where.root_domain, normalized->normalized_url);
        if (!internal && where.external == ExternalLinks::ignore)
            continue;
        if (!login.empty() && where.keep_login)
            where.keep_login(normalized->normalized_url, std::move(login));
        const NormalizedUrl& t = out.targets.emplace_back(std::move(*normalized));
        handled.insert(t.normalized_url);
        out.found.push_back({t.url, t.normalized_url, link.link_type, internal});
    }
    return out;
}

}  // namespace sitelark
