#include "urls/UrlRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "text/Ascii.h"
#include "text/Text.h"

// URLs are handled as plain text here: RFC 3986 section 5 resolution and a lenient split by its
// generic syntax, with nothing percent-encoded or decoded, no IDNA conversion, and characters
// outside the grammar (spaces, non-ASCII, backslashes) passed through as ordinary characters.

namespace sitelark {
namespace {

constexpr std::array<std::string_view, 5> REFUSED_PREFIXES = {
    "javascript:", "mailto:", "tel:", "data:", "#"};

void append_ascii_lower(std::string& out, std::string_view text)
{
    for (char c : text) {
        out.push_back(ascii_lower(c));
    }
}

/// The components of a URI reference by RFC 3986 appendix B, each with whether it is present,
/// except that a scheme must begin with a letter and hold only scheme characters (otherwise
/// the text before the colon belongs to the path).
struct Reference {
    std::string_view scheme;
    std::string_view authority;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
    bool has_scheme = false;
    bool has_authority = false;
    bool has_query = false;
    bool has_fragment = false;
};

Reference parse_reference(std::string_view text)
{
    Reference ref;
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(text[0]) &&
        std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                    is_scheme_char)) {
        ref.scheme = text.substr(0, colon);
        ref.has_scheme = true;
        text.remove_prefix(colon + 1);
    }
    if (text.starts_with("//")) {
        const std::size_t end = text.find_first_of("/?#", 2);
        ref.authority = text.substr(2, end == std::string_view::npos ? end : end - 2);
        ref.has_authority = true;
        text.remove_prefix(2 + ref.authority.size());
    }
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        ref.fragment = text.substr(hash + 1);
        ref.has_fragment = true;
        text = text.substr(0, hash);
    }
    if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
        ref.query = text.substr(question + 1);
        ref.has_query = true;
        text = text.substr(0, question);
    }
    ref.path = text;
    return ref;
}

/// True for the text inside the brackets of an IP literal: an IPv6 address, optionally with a
/// zone after "%", or an IPvFuture address ("v", hex digits, ".", then more).
bool is_ip_literal(std::string_view text)
{
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) {
            return false;
        }
        return std::all_of(text.begin() + 1, text.begin() + static_cast<std::ptrdiff_t>(dot),
                           [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    }
    const std::size_t percent = text.find('%');
    if (percent != std::string_view::npos && percent + 1 == text.size()) {
        return false;  // a zone marker without a zone
    }
    const std::string_view address = text.substr(0, percent);
    if (address.size() > 45) {
        return false;
    }
    std::array<char, 46> buffer{};
    std::copy(address.begin(), address.end(), buffer.begin());
    unsigned char binary[16];
    return inet_pton(AF_INET6, buffer.data(), binary) == 1;
}

/// Whether a network location can be split: square brackets may only enclose an IP literal that
/// forms the whole host, after any user information and before any ":" and port.
bool is_splittable_netloc(std::string_view netloc)
{
    if (netloc.find_first_of("[]") == std::string_view::npos) {
        return true;
    }
    const std::size_t at = netloc.rfind('@');
    const std::string_view userinfo = at == std::string_view::npos ? "" : netloc.substr(0, at);
    const std::string_view host_port =
        at == std::string_view::npos ? netloc : netloc.substr(at + 1);
    if (userinfo.find_first_of("[]") != std::string_view::npos || !host_port.starts_with('[')) {
        return false;
    }
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos) {
        return false;
    }
    const std::string_view after = host_port.substr(close + 1);
    if ((!after.empty() && after[0] != ':') ||
        after.find_first_of("[]") != std::string_view::npos) {
        return false;
    }
    return is_ip_literal(host_port.substr(1, close - 1));
}

/// The lenient split, on views of `url`; the scheme is left as written. Nothing when the
/// network location cannot be split.
struct SplitView {
    std::string_view scheme;
    std::string_view netloc;
    std::string_view path;
    std::string_view query;
    std::string_view fragment;
};

std::optional<SplitView> split_view(std::string_view url)
{
    const Reference ref = parse_reference(url);
    if (ref.has_authority && !is_splittable_netloc(ref.authority)) {
        return std::nullopt;
    }
    SplitView parts{ref.scheme, ref.authority, ref.path, ref.query, ref.fragment};
    if (iequals_ascii(parts.scheme, "http") || iequals_ascii(parts.scheme, "https")) {
        const std::size_t slash = parts.path.rfind('/');
        const std::size_t last_segment = slash == std::string_view::npos ? 0 : slash + 1;
        const std::size_t semicolon = parts.path.find(';', last_segment);
        if (semicolon != std::string_view::npos) {
            parts.path = parts.path.substr(0, semicolon);
        }
    }
    return parts;
}

/// Removes the last segment of the output path `text[start, w)` with its "/" (RFC 3986 5.2.4 C).
std::size_t pop_segment(const std::string& text, std::size_t start, std::size_t w)
{
    for (std::size_t i = w; i > start; --i) {
        if (text[i - 1] == '/') {
            return i - 1;
        }
    }
    return start;
}

/// RFC 3986 5.2.4 remove_dot_segments on the tail of `text` from `start`, in place: the output
/// never grows faster than the input is consumed, so it is written over the input.
void remove_dot_segments(std::string& text, std::size_t start)
{
    if (text.find('.', start) == std::string::npos) {
        return;
    }
    const std::size_t n = text.size();
    std::size_t r = start;
    std::size_t w = start;
    while (r < n) {
        const std::string_view in = std::string_view(text).substr(r);
        if (in.starts_with("../")) {
            r += 3;
        } else if (in.starts_with("./") || in.starts_with("/./")) {
            r += 2;
        } else if (in == "/.") {
            text[w++] = '/';
            r = n;
        } else if (in.starts_with("/../")) {
            r += 3;
            w = pop_segment(text, start, w);
        } else if (in == "/..") {
            w = pop_segment(text, start, w);
            text[w++] = '/';
            r = n;
        } else if (in == "." || in == "..") {
            r = n;
        } else {
            if (text[r] == '/') {
                text[w++] = text[r++];
            }
            while (r < n && text[r] != '/') {
                text[w++] = text[r++];
            }
        }
    }
    text.resize(w);
}

/// RFC 3986 5.2.2 (non-strict: a reference with the base's scheme and no authority is
/// relative) and recomposition by 5.3, without the fragment. The scheme is written in lower
/// case; everything else is copied as written.
std::string resolve_without_fragment(std::string_view base_text, std::string_view ref_text)
{
    const Reference base = parse_reference(base_text);
    Reference ref = parse_reference(ref_text);
    if (ref.has_scheme && !ref.has_authority && base.has_scheme &&
        iequals_ascii(ref.scheme, base.scheme)) {
        ref.has_scheme = false;
    }

    std::string out;
    out.reserve(base_text.size() + ref_text.size() + 4);
    const Reference& scheme_from = ref.has_scheme ? ref : base;
    if (scheme_from.has_scheme) {
        append_ascii_lower(out, scheme_from.scheme);
        out.push_back(':');
    }
    const Reference& authority_from = (ref.has_scheme || ref.has_authority) ? ref : base;
    if (authority_from.has_authority) {
        out.append("//");
        out.append(authority_from.authority);
    }

    const std::size_t path_start = out.size();
    const Reference* query_from = &ref;
    if (ref.has_scheme || ref.has_authority || ref.path.starts_with('/')) {
        out.append(ref.path);
        remove_dot_segments(out, path_start);
    } else if (ref.path.empty()) {
        out.append(base.path);
        if (!ref.has_query) {
            query_from = &base;
        }
    } else {
        // 5.2.3 merge: the base path up to its last "/", or "/" under an authority and no path.
        if (base.has_authority && base.path.empty()) {
            out.push_back('/');
        } else if (const std::size_t slash = base.path.rfind('/');
                   slash != std::string_view::npos) {
            out.append(base.path.substr(0, slash + 1));
        }
        out.append(ref.path);
        remove_dot_segments(out, path_start);
    }
    if (query_from->has_query) {
        out.push_back('?');
        out.append(query_from->query);
    }
    return out;
}

/// The link with tab, line feed and carriage return removed, as browsers do before parsing.
std::string_view without_line_breaks(std::string_view text, std::string& storage)
{
    if (text.find_first_of("\t\n\r") == std::string_view::npos) {
        return text;
    }
    storage.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            storage.push_back(c);
        }
    }
    return storage;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url)
{
    const auto view = split_view(url);
    if (!view) {
        return std::nullopt;
    }
    UrlParts parts;
    append_ascii_lower(parts.scheme, view->scheme);
    parts.netloc = view->netloc;
    parts.path = view->path;
    parts.query = view->query;
    parts.fragment = view->fragment;
    return parts;
}

std::optional<NormalizedUrl> normalize_url(std::string_view base_url, std::string_view raw_url)
{
    std::string storage;
    const std::string_view link = without_line_breaks(trim_unicode_space(raw_url), storage);
    if (link.empty()) {
        return std::nullopt;
    }
    for (std::string_view prefix : REFUSED_PREFIXES) {
        if (link.starts_with(prefix)) {
            return std::nullopt;
        }
    }

    NormalizedUrl result;
    result.url = resolve_without_fragment(base_url, link);
    const auto parts = split_view(result.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
        return std::nullopt;
    }

    std::string& normalized = result.normalized_url;
    normalized.reserve(result.url.size() + 1);
    normalized.append(parts->scheme);
    normalized.append("://");
    const std::size_t netloc_start = normalized.size();
    if (is_ascii(parts->netloc)) {
        append_ascii_lower(normalized, parts->netloc);
    } else {
        normalized.append(fold_lower(parts->netloc));
    }
    const std::string_view default_port = parts->scheme == "http" ? ":80" : ":443";
    if (std::string_view(normalized).substr(netloc_start).ends_with(default_port)) {
        normalized.resize(normalized.size() - default_port.size());
    }
    // An http(s) URL without a host names nothing ("http:foo" would read as the host "foo").
    if (normalized.size() == netloc_start) {
        return std::nullopt;
    }
    normalized.append(parts->path.empty() ? std::string_view("/") : parts->path);
    if (!parts->query.empty()) {
        normalized.push_back('?');
        normalized.append(parts->query);
    }
    return result;
}

UrlParts parse_parts(std::string_view url)
{
    auto parts = split_url(url);
    if (!parts) {
        throw std::invalid_argument("cannot split the URL \"" + std::string(url) +
                                    "\": misplaced square brackets in its network location");
    }
    return std::move(*parts);
}

bool is_internal_url(std::string_view root_domain, std::string_view url) noexcept
{
    try {
        const auto parts = split_view(url);
        return parts && fold_lower(parts->netloc) == fold_lower(root_domain);
    } catch (const std::exception&) {
        return false;
    }
}

bool is_html_like(std::string_view content_type, std::string_view url)
{
    const std::string type = fold_lower(content_type);
    for (std::string_view marker :
         {"text/html", "application/xhtml+xml", "text/xml", "application/xml"}) {
        if (type.find(marker) != std::string::npos) {
            return true;
        }
    }
    const auto parts = split_view(url);
    if (!parts) {
        return false;
    }
    const std::string path = fold_lower(parts->path);
    for (std::string_view suffix : {".html", ".htm", ".xhtml", ".xml", "/"}) {
        if (path.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace sitelark
