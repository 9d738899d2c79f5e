/*
 * Checks and applies what the user set for a crawl's requests. Most settings go onto the libcurl
 * handle once through apply_request_options(), while headers are built as a list of their own,
 * because sends_headers_to() can rule them out for a URL. The URL map works on plain prefixes, one
 * way before a request and the other way for the address it ended at.
 */
#include "crawler/RequestOptions.h"

#include "crawler/HttpClient.h"

#include <curl/curl.h>

#include <string>

namespace sitelark {

namespace {

bool is_token_char(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void set(CURL* curl, CURLoption option, const char* value)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        throw HttpError(
            static_cast<int>(code),
            std::string("Could not configure the request options: ") + curl_easy_strerror(code));
}

// curl_easy_setopt() is variadic and reads a long for such options, so callers write 0L; a plain 0
// would be ambiguous between the two overloads.
void set(CURL* curl, CURLoption option, long value)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        throw HttpError(
            static_cast<int>(code),
            std::string("Could not configure the request options: ") + curl_easy_strerror(code));
}

}  // namespace

std::string header_problem(std::string_view header)
{
    if (!is_header_value(header))
        return "holds a line break (CR or LF) or NUL byte, which would add headers of its own";
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return "is not Name: value";
    // A space before the colon is refused too, as it is no token character.
    for (const char c : header.substr(0, colon)) {
        if (!is_token_char(c))
            return "has a name that is not a header name (letters, digits and !#$%&'*+-.^_`|~)";
    }
    return {};
}

std::string origin_of(std::string_view url)
{
    const std::size_t slashes = url.find("://");
    if (slashes == std::string_view::npos || slashes == 0)
        return {};
    std::string scheme(url.substr(0, slashes));
    std::string_view netloc = url.substr(slashes + 3);
    netloc = netloc.substr(0, netloc.find_first_of("/?#"));
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos)
        netloc.remove_prefix(at + 1);
    if (netloc.empty())
        return {};
    std::string origin = scheme + "://" + std::string(netloc);
    for (char& c : origin)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const std::string_view default_port = origin.starts_with("https://")  ? ":443"
                                          : origin.starts_with("http://") ? ":80"
                                                                          : "";
    // The colon is part of the match, so ":8080" is kept.
    if (!default_port.empty() && origin.ends_with(default_port))
        origin.resize(origin.size() - default_port.size());
    return origin;
}

bool sends_headers_to(const RequestOptions& request, std::string_view url)
{
    if (request.header_origins.empty())
        return true;
    const std::string origin = origin_of(url);
    for (const std::string& allowed : request.header_origins) {
        if (allowed == origin)
            return true;
    }
    return false;
}

std::string map_request_url(const RequestOptions& request, std::string url)
{
    for (const auto& [site, served] : request.url_map) {
        if (url.starts_with(site))
            return url.replace(0, site.size(), served);
    }
    return url;
}

std::string unmap_response_url(const RequestOptions& request, std::string url)
{
    // When two pairs share a served prefix, the address comes back in the terms of the first.
    for (const auto& [site, served] : request.url_map) {
        if (url.starts_with(served))
            return url.replace(0, served.size(), site);
    }
    return url;
}

void apply_request_options(void* handle, const RequestOptions& request)
{
    CURL* curl = handle;
    if (!request.cookie_file.empty())
        set(curl, CURLOPT_COOKIEFILE, request.cookie_file.c_str());
    if (!request.ca_file.empty())
        set(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    if (request.insecure) {
        set(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        set(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // An empty string and a null pointer differ to libcurl: "" turns proxies off even when the
    // environment names one, while null leaves the choice to the environment.
    if (!request.proxy.empty()) {
        set(curl, CURLOPT_PROXY, request.proxy.c_str());
    } else if (request.proxy_from_environment) {
        // libcurl's default: the standard variables decide.
        set(curl, CURLOPT_PROXY, static_cast<const char*>(nullptr));
    } else {
        set(curl, CURLOPT_PROXY, "");
    }
}

curl_slist* request_header_list(const RequestOptions& request, bool close, bool with_headers)
{
    curl_slist* list = nullptr;
    auto add = [&list](const char* header) {
        // A failed append returns null and leaves the old list as it was, so that list has to be
        // freed before the throw. The text is copied, so the list does not depend on `request`
        // afterwards.
        curl_slist* longer = curl_slist_append(list, header);
        if (!longer) {
            curl_slist_free_all(list);
            throw HttpError(HttpError::CLIENT_FAILURE, "Out of memory setting up a request");
        }
        list = longer;
    };
    for (const std::string& header : request.headers) {
        if (with_headers)
            add(header.c_str());
    }
    if (close)
        add("Connection: close");
    return list;
}

}  // namespace sitelark
