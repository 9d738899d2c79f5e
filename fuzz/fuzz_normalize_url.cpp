// normalize_url on any base and link: the input's first line is the base, the rest the link.
// Whatever it accepts must be a full http(s) URL with a host that parse_parts can split.

#include "urls/UrlRules.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string_view base = cut == std::string_view::npos ? input : input.substr(0, cut);
    const std::string_view link = cut == std::string_view::npos ? input : input.substr(cut + 1);
    const auto result = sitelark::normalize_url(base, link);
    if (!result)
        return 0;
    const sitelark::UrlParts parts = sitelark::parse_parts(result->url);  // must not throw
    if ((parts.scheme != "http" && parts.scheme != "https") || parts.netloc.empty() ||
        !parts.fragment.empty())
        std::abort();
    if (!sitelark::split_url(result->normalized_url))
        std::abort();
    // The seed of a crawl is normalized against itself; a page's links against the page.
    (void)sitelark::normalize_url(result->url, result->url);
    (void)sitelark::is_internal_url(parts.netloc, result->normalized_url);
    (void)sitelark::is_html_like(link, result->url);
    return 0;
}
