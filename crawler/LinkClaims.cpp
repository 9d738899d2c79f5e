#include "crawler/LinkClaims.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sitelark {

LinkClaims::LinkClaims(LinkDB& db, const UrlScope& scope, const CrawlOptions& options,
                       const std::string& root_url)
    : _db(db),
      _scope(scope),
      _options(options),
      _root_url(root_url),
      _seen(options.claims_memory)
{
}

void LinkClaims::begin() noexcept
{
    // A catalogue empty at the start holds only what this crawl writes, and the crawl knows
    // every link it claimed: it need not ask the catalogue about any link.
    try {
        _catalogue_was_empty = _db.empty();
    } catch (...) {
        _catalogue_was_empty = false;  // the look-ups will fail and say why
    }
}

void LinkClaims::claim(CrawledPage& page, const std::vector<FoundLink>& found,
                       const std::function<void()>& hand_over)
{
    KnownRows rows;
    rows.ids.assign(found.size(), -1);
    rows.in_catalogue.assign(found.size(), 0);
    const bool catalogue_links = page.depth <= _options.max_depth;
    if (catalogue_links || !page.references.empty()) {
        rows = _known_rows(found);
        _resolve_known(page, found, rows);
    }
    if (!catalogue_links && !page.unresolved.empty()) {
        // A page at the deepest depth claims nothing: a target that has no row yet may get one
        // from a shallower page stored after it, so its reference waits for that row. A target
        // the crawl leaves alone (an ignored external link, an excluded one) gets none.
        std::unordered_set<std::string_view> kept;
        for (const FoundLink& link : found)
            kept.insert(link.normalized_url);
        for (const std::size_t r : page.unresolved) {
            const std::string& target = page.references[r].target;
            if (kept.contains(target) && !_scope.excluded(target))
                page.references[r].may_wait = true;
        }
    }
    std::vector<LinkDB::NewLink> links;
    if (catalogue_links)
        links = _new_links(page, found, rows);
    // Everything is built before the lock below, so that it is held for the claims alone.
    std::vector<std::string> claims;  // the keys SeenLinks keeps
    claims.reserve(links.size());
    for (const LinkDB::NewLink& link : links)
        claims.emplace_back(link.normalized_url);
    std::vector<std::pair<std::string, std::int64_t>> known;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (rows.in_catalogue[i])
            known.emplace_back(found[i].normalized_url, rows.ids[i]);

    // Claimed and handed over under one lock: a page that meets a link claimed by another page
    // is stored after that page, so its reference finds the link's row.
    const auto lock = _seen.lock();
    for (auto& [key, id] : known)
        _seen.add(std::move(key), id);
    std::size_t kept = 0;
    for (std::size_t c = 0; c < links.size(); ++c) {
        if (!_seen.add(std::move(claims[c]), 0))
            continue;  // claimed by another page meanwhile
        if (_options.max_urls > 0) {
            if (_catalogued >= _options.max_urls) {
                _seen.forget(links[c].normalized_url);
                page.spent = true;
                break;
            }
            ++_catalogued;
        }
        links[kept++] = links[c];
    }
    links.resize(kept);
    page.write.links = std::move(links);
    if (_catalogue_was_empty)
        _mark_rowless_references(page);
    hand_over();
}

LinkClaims::KnownRows LinkClaims::_known_rows(const std::vector<FoundLink>& found)
{
    KnownRows rows;
    rows.ids.assign(found.size(), -1);
    rows.in_catalogue.assign(found.size(), 0);
    // Whether the catalogue may hold a row of a link not found here: a row of an earlier crawl,
    // or of a link the claims forgot.
    std::vector<char> ask(found.size(), !_catalogue_was_empty);
    {
        const auto lock = _seen.lock();
        for (std::size_t i = 0; i < found.size(); ++i)
            if (const std::int64_t* id = _seen.find(found[i].normalized_url))
                rows.ids[i] = *id;
            else if (!ask[i])
                ask[i] = _seen.met(found[i].normalized_url);
    }
    // The catalogue is asked about the links not found among the claims only, in one look-up
    // without the write lock, when it may hold rows of them.
    std::vector<LinkDB::LinkKey> keys;
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (rows.ids[i] < 0 && ask[i]) {
            keys.push_back({found[i].url, found[i].normalized_url});
            asked.push_back(i);
        }
    const std::vector<LinkDB::Found> stored = _db.stored_already(keys);
    for (std::size_t k = 0; k < asked.size(); ++k)
        if (stored[k].stored) {
            rows.in_catalogue[asked[k]] = 1;
            rows.ids[asked[k]] = stored[k].id;
        }
    return rows;
}

void LinkClaims::_resolve_known(CrawledPage& page, const std::vector<FoundLink>& found,
                                const KnownRows& rows)
{
    if (page.references.empty())
        return;
    std::unordered_map<std::string_view, std::int64_t> known;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (rows.ids[i] > 0)
            known.emplace(found[i].normalized_url, rows.ids[i]);
    for (std::size_t r = 0; r < page.references.size(); ++r) {
        PageReference& reference = page.references[r];
        if (const auto id = known.find(reference.target); id != known.end())
            reference.target_id = id->second;
        else if (reference.target != page.task.normalized_url)
            page.unresolved.push_back(r);
    }
}

std::vector<LinkDB::NewLink> LinkClaims::_new_links(CrawledPage& page,
                                                    const std::vector<FoundLink>& found,
                                                    const KnownRows& rows) const
{
    // The links this page may catalogue: met for the first time, in scope and not too deep.
    const bool seed = page.depth == 0;
    std::vector<std::size_t> candidates;
    std::vector<char> fetched;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (rows.ids[i] >= 0 || (!seed && _scope.excluded(found[i].normalized_url)))
            continue;
        candidates.push_back(i);
        fetched.push_back((seed || _scope.included(found[i].normalized_url))
                              ? found[i].internal || _options.external != ExternalLinks::ignore
                              : _options.external == ExternalLinks::check);
    }
    page.urls.reserve(candidates.size());
    page.parts.reserve(candidates.size());
    std::vector<LinkDB::NewLink> links;
    links.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const FoundLink& f = found[candidates[c]];
        const NormalizedUrl& u = page.urls.emplace_back(
            NormalizedUrl{std::string(f.url), std::string(f.normalized_url)});
        const UrlParts& p = page.parts.emplace_back(parse_parts(u.url));
        // A row this crawl will queue is stored queued at once: one write, not two.
        links.push_back({.url = u.url,
                         .normalized_url = u.normalized_url,
                         .source_url = page.source_url,
                         .root_url = _root_url,
                         .domain = p.netloc,
                         .scheme = p.scheme,
                         .path = p.path,
                         .query = p.query,
                         .fragment = p.fragment,
                         .link_type = f.link_type,
                         .is_internal = f.internal,
                         .depth = page.depth,
                         .queued = fetched[c] != 0});
    }
    return links;
}

void LinkClaims::_mark_rowless_references(CrawledPage& page)
{
    // In a catalogue that was empty, rows are made only by this crawl's claims, and pages are
    // stored in the order they claim: a target that nobody has claimed by now (such as an
    // external link the crawl ignores) has no row when this page is stored, so its reference
    // would only be looked up to be left out. Marked here, under the claim lock, by an empty
    // target (a target is never empty otherwise); left out before the page is stored. A target
    // the claims forgot may have a row, and is looked up; one that may wait is kept pending.
    for (const std::size_t r : page.unresolved)
        if (!page.references[r].may_wait && !_seen.find(page.references[r].target) &&
            !_seen.met(page.references[r].target))
            page.references[r].target.clear();
}

void LinkClaims::before_store(CrawledPage& page) noexcept
{
    if (page.unresolved.empty())
        return;
    {
        // The claims stored since the page was handed in have their ids now; the others are
        // claimed by pages of the same transaction, or have no row.
        const auto lock = _seen.lock();
        for (const std::size_t r : page.unresolved) {
            PageReference& reference = page.references[r];
            if (reference.target.empty())
                continue;
            if (const std::int64_t* id = _seen.find(reference.target); id && *id > 0)
                reference.target_id = *id;
        }
    }
    std::erase_if(page.references,
                  [](const PageReference& reference) { return reference.target.empty(); });
    page.unresolved.clear();
    for (std::size_t r = 0; r < page.references.size(); ++r)
        if (page.references[r].target_id == 0 &&
            page.references[r].target != page.task.normalized_url)
            page.unresolved.push_back(r);
}

void LinkClaims::settle(const CrawledPage& page)
{
    const LinkDB::PageWrite& write = page.write;
    const auto lock = _seen.lock();
    for (std::size_t i = 0; i < write.links.size(); ++i) {
        if (write.created[i] != 0) {
            if (std::int64_t* id = _seen.find(write.links[i].normalized_url))
                *id = write.created[i];
        } else if (write.error) {
            // Not stored: another page may claim the link again.
            _seen.forget(write.links[i].normalized_url);
            if (_options.max_urls > 0)
                --_catalogued;
        }
    }
}

}  // namespace sitelark
