#pragma once

#include "check/Seeds.h"
#include "crawler/CrawlOptions.h"

#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// The most bytes of one sitemap, after gzip is undone (the sitemap protocol's own bound), and
/// the most sitemaps a sitemap index may name.
inline constexpr std::size_t MAX_SITEMAP_BYTES = std::size_t{50} << 20;
inline constexpr std::size_t MAX_CHILD_SITEMAPS = 1000;

/// The page URLs (each <url>'s <loc>) of a sitemap's text: a <urlset>, or, through `fetch`, the
/// sitemaps a <sitemapindex> names (one level: an index named by an index is refused). Either
/// may be gzip-compressed. Parsed by libxml2 without network access, DTDs or entity expansion.
/// Throws SeedsError naming `name` for what is not a sitemap, too large, or gives no URL.
std::vector<std::string> sitemap_urls(std::string text, const std::string& name,
                                      const std::function<std::string(const std::string&)>& fetch);

/// The page URLs of the sitemap at `where`: an http:// or https:// URL, fetched (and the
/// sitemaps of an index) with the crawl's request options and User-Agent, or a file's path.
/// Throws SeedsError, naming the sitemap that failed and why.
std::vector<std::string> read_sitemap(const std::string& where, const CrawlOptions& crawl);

}  // namespace sitelark
