#pragma once

#include "catalogue/History.h"
#include "crawler/CrawlOptions.h"
#include "crawler/LinkClaims.h"
#include "urls/HtmlLinks.h"
#include "urls/UrlRules.h"

#include <functional>
#include <string>
#include <vector>

namespace sitelark {

/// The links of a crawled page as the crawl takes them.
struct ResolvedLinks {
    std::vector<NormalizedUrl> targets;  ///< the links' URLs, behind the views of `found`
    std::vector<FoundLink> found;        ///< the links the crawl catalogues, each once
};

/// Where a crawled page's links are resolved: the page's own base (or the address that served
/// it), the page's normalized URL, the seed's network location and what is done with links to
/// others. `keep_login` is given the real user information of each link kept that had a
/// password, with the link's masked normalized URL; `references`, when not null, gets the
/// page's references for the history, each distinct (target, kind, fragment) once, links to a
/// place on the page itself included.
struct LinkResolution {
    const std::string& base;
    const std::string& page_key;
    const std::string& root_domain;
    ExternalLinks external;
    std::vector<PageReference>* references;
    std::function<void(const std::string& normalized_url, std::string login)> keep_login;
};

/// Resolves `links` against `where.base`, masking each password: a link that cannot be
/// normalized is left out (its fragment referred to when it names a place on the page), a link
/// met again on the page is kept once, and an external one is left out when the crawl ignores
/// them. Never throws but std::bad_alloc.
ResolvedLinks resolve_links(const PageLinks& links, const LinkResolution& where);

}  // namespace sitelark
