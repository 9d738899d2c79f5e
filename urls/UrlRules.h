#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sitelark {

/// The five parts of a URL as the lenient split gives them; any may be empty.
struct UrlParts {
    std::string scheme;    ///< folded to ASCII lower case
    std::string netloc;    ///< user information, host and port as written
    std::string path;      ///< without the parameters of the last segment (http and https)
    std::string query;     ///< without the "?"
    std::string fragment;  ///< without the "#"

    bool operator==(const UrlParts&) const = default;
};

/// A link as the catalogue stores it: resolved without fragment, and its dedupe key.
struct NormalizedUrl {
    std::string url;
    std::string normalized_url;

    bool operator==(const NormalizedUrl&) const = default;
};

/// Splits a URL by the generic syntax, leniently; nothing is decoded or encoded.
/// Returns nothing when the network location has square brackets other than one pair around an
/// IP literal host (IPv6, with or without a zone, or IPvFuture), unbalanced ones included.
/// Thread-safe, throws nothing but std::bad_alloc.
std::optional<UrlParts> split_url(std::string_view url);

/// Resolves `raw_url` against `base_url` and normalizes it; nothing when the link is refused
/// (empty, excluded prefix, unsplittable, neither http nor https, or without a host). Tab, line
/// feed and carriage return inside the link are dropped first, as browsers do; the full URL has
/// its scheme in lower case and keeps an empty query marker ("?"). Never throws but
/// std::bad_alloc. Thread-safe.
std::optional<NormalizedUrl> normalize_url(std::string_view base_url, std::string_view raw_url);

/// The five parts of a full URL made by normalize_url. Throws std::invalid_argument for a URL
/// that cannot be split. Thread-safe.
UrlParts parse_parts(std::string_view url);

/// True when the network location of `url` equals `root_domain`, both folded to lower case.
/// Never throws (false on any failure). Thread-safe.
bool is_internal_url(std::string_view root_domain, std::string_view url) noexcept;

/// True when a response of this Content-Type (empty when absent) fetched from `url` is searched
/// for links. Thread-safe.
bool is_html_like(std::string_view content_type, std::string_view url);

}  // namespace sitelark
