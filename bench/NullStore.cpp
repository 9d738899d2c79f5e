/*
 * Remembers links in memory in two containers that _insert fills together: the URLs as given, and
 * a row of flags per normalized URL. store_pages marks visits and adds links, and the other public
 * methods read the result. The mutex that guards this state belongs to the caller and must outlive
 * the store.
 */
#include "NullStore.h"

namespace sitelark::bench {

// The caller holds the lock; taking it again here would deadlock. One known form is enough to
// refuse a link, and a refused link leaves both containers as they were.
bool NullStore::_insert(std::string_view url, std::string_view normalized_url, bool is_internal)
{
    if (_urls.contains(std::string(url)) || _by_normalized.contains(std::string(normalized_url)))
        return false;
    _urls.emplace(url);
    _by_normalized.emplace(normalized_url, Row{is_internal, false, false, false});
    return true;
}

// A transaction's pages under one taking of the lock, as the catalogue's writer holds it.
void NullStore::store_pages(const std::vector<LinkDB::PageWrite*>& pages)
{
    const std::lock_guard guard(_lock);
    for (LinkDB::PageWrite* page : pages) {
        if (page->visit) {
            // The visit comes before the page's own links: a page whose URL is not stored yet is
            // not marked, even if its links then add it.
            const auto found = _by_normalized.find(std::string(page->visit->normalized_url));
            if (found != _by_normalized.end()) {
                found->second.visited = true;
                found->second.ok = page->visit->ok;
                found->second.error = !page->visit->error_text.empty();
            }
        }
        // One entry per link, in order: a new link listed twice in a page gives 1, then 0.
        page->created.assign(page->links.size(), 0);
        for (std::size_t i = 0; i < page->links.size(); ++i) {
            const LinkDB::NewLink& l = page->links[i];
            page->created[i] = _insert(l.url, l.normalized_url, l.is_internal) ? 1 : 0;
        }
        page->error = nullptr;
    }
}

std::vector<LinkDB::Found> NullStore::stored_already(
    const std::vector<LinkDB::LinkKey>& links) const
{
    if (links.empty())
        return {};  // asked for every page, mostly about nothing: as the catalogue, no lock
    const std::lock_guard guard(_lock);
    std::vector<LinkDB::Found> found;
    found.reserve(links.size());
    for (const LinkDB::LinkKey& link : links)
        found.push_back({_urls.contains(std::string(link.url)) ||
                             _by_normalized.contains(std::string(link.normalized_url)),
                         0});
    return found;
}

// Walks every row under the lock, so a writer waits for the whole count.
Counts NullStore::counts() const
{
    const std::lock_guard guard(_lock);
    Counts c;
    for (const auto& [url, row] : _by_normalized) {
        ++c.total;
        c.visited += row.visited;
        c.internal += row.internal;
        c.external += !row.internal;
        c.ok += row.ok;
        c.errors += row.error;
    }
    return c;
}

bool NullStore::empty() const
{
    const std::lock_guard guard(_lock);
    return _by_normalized.empty();
}

}  // namespace sitelark::bench
