#pragma once

#include "catalogue/LinkDB.h"
#include "crawler/CrawlOptions.h"
#include "crawler/CrawledPage.h"
#include "crawler/SeenLinks.h"
#include "crawler/UrlScope.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// A link met on a page (or the seed), with its place (internal or not) decided.
struct FoundLink {
    std::string_view url;
    std::string_view normalized_url;
    std::string_view link_type;
    bool internal = false;
};

/// The crawl's claims on the links it meets: each link is claimed by the first page that meets
/// it, so the catalogue is asked about a link once per crawl, outside the write lock, and only
/// the claiming page writes its row. Holds SeenLinks and its lock (the claim lock) and the count
/// of the URL budget. Owned by the crawl's engine; claim from any worker, before_store and
/// settle from the writer's thread.
class LinkClaims {
public:
    /// Claims for a crawl of `root_url` into `db`, within `scope` and `options` (all of which
    /// must outlive it). No input or output.
    LinkClaims(LinkDB& db, const UrlScope& scope, const CrawlOptions& options,
               const std::string& root_url);

    /// At the crawl's beginning: whether the catalogue is empty, in which case no link need be
    /// looked up while the claims are complete. Never throws.
    void begin() noexcept;

    /// Claims for `page` the links of `found` that are new, and gives the page their writes:
    /// a link is new when this crawl has not met it and the catalogue holds no row of it (the
    /// write decides at last). Links deeper than the deepest depth, and excluded ones (but for
    /// the seed), are left out; each link's row is stored queued when the crawl will fetch it.
    /// Once the URL budget is spent, the page's further links are left out and `page.spent` set.
    /// The references of the page get the ids of the rows known; on a page at the deepest
    /// depth, the others may wait for their targets' rows (PageReference::may_wait). Then
    /// `hand_over` is called under the claim lock, so that pages are stored in the order they
    /// claimed; `page` may be gone once it returns. Throws DatabaseError (the look-up).
    void claim(CrawledPage& page, const std::vector<FoundLink>& found,
               const std::function<void()>& hand_over);

    /// Leaves out the references of `page` whose target no row can hold and gives those whose
    /// target rows were stored since it was handed over their ids; on the writer's thread
    /// before the page's transaction.
    void before_store(CrawledPage& page) noexcept;

    /// Once `page` was stored (or failed): its claims learn the ids of the rows it created;
    /// those it could not store are forgotten, so another page may claim them again. Throws
    /// std::system_error only (the lock).
    void settle(const CrawledPage& page);

private:
    /// The rows of the links of `found` as far as the claims, then the catalogue, know them.
    struct KnownRows {
        std::vector<std::int64_t> ids;   // -1 when the crawl has not met the link
        std::vector<char> in_catalogue;  // found by the catalogue's look-up
    };
    KnownRows _known_rows(const std::vector<FoundLink>& found);
    /// Gives the references of `page` the ids of the rows known; the others are unresolved.
    static void _resolve_known(CrawledPage& page, const std::vector<FoundLink>& found,
                               const KnownRows& rows);
    /// The writes of the links of `found` that `page` may catalogue, with their URLs and
    /// columns kept by the page.
    std::vector<LinkDB::NewLink> _new_links(CrawledPage& page, const std::vector<FoundLink>& found,
                                            const KnownRows& rows) const;
    /// Marks the references of `page` whose target no row can hold when it is stored, to be
    /// left out. For a catalogue that was empty when the crawl began; the claim lock is held.
    void _mark_rowless_references(CrawledPage& page);

    LinkDB& _db;
    const UrlScope& _scope;
    const CrawlOptions& _options;
    const std::string& _root_url;
    SeenLinks _seen;
    std::int64_t _catalogued = 0;       // links claimed by this crawl, counted under _seen's lock
    bool _catalogue_was_empty = false;  // when the crawl began: no link need be looked up
};

}  // namespace sitelark
