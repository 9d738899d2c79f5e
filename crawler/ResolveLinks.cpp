#include "crawler/ResolveLinks.h"

#include "crawler/PageFetcher.h"
#include "text/Text.h"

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
/// without a list to keep them in.
class References {
public:
    explicit References(std::vector<PageReference>* out) : _out(out) {}

    void add(const std::string& target, std::string_view kind, std::string fragment)
    {
        if (!_out)
            return;
        std::string key = target;
        key.append(1, '\0').append(kind).append(1, '\0').append(fragment);
        if (_seen.insert(std::move(key)).second)
            _out->push_back({target, std::string(kind), std::move(fragment)});
    }

private:
    std::vector<PageReference>* _out;
    std::unordered_set<std::string> _seen;
};

}  // namespace

ResolvedLinks resolve_links(const PageLinks& links, const LinkResolution& where)
{
    ResolvedLinks out;
    // A link met again on the same page would only be refused by the catalogue again.
    std::unordered_set<std::string> handled;
    References references(where.references);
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
        if (!handled.insert(normalized->normalized_url).second)
            continue;
        const bool internal = is_internal_url(where.root_domain, normalized->normalized_url);
        if (!internal && where.external == ExternalLinks::ignore)
            continue;
        if (!login.empty() && where.keep_login)
            where.keep_login(normalized->normalized_url, std::move(login));
        const NormalizedUrl& t = out.targets.emplace_back(std::move(*normalized));
        out.found.push_back({t.url, t.normalized_url, link.link_type, internal});
    }
    return out;
}

}  // namespace sitelark
