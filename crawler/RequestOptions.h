#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct curl_slist;

namespace sitelark {

/// How the requests of a crawl are made beyond what every crawl does: headers of the user's,
/// cookies, TLS trust and the proxy. The defaults are the window's requests: no extra header,
/// no cookie, the system's certificate authorities verified, and no proxy, not even one named
/// by the environment.
struct RequestOptions {
    /// Headers sent with every request, each "Name: value" (header_problem() accepts them).
    std::vector<std::string> headers;
    /// A cookie file in the Netscape format (as curl and browsers' exports write it), read by
    /// libcurl's cookie engine, which sends each cookie only to the hosts and paths it names;
    /// "" for no cookies.
    std::string cookie_file;
    /// A file of certificate authorities (PEM) trusted instead of the system's; "" for those.
    std::string ca_file;
    /// Whether TLS certificates and host names go unverified.
    bool insecure = false;
    /// The proxy for every request ("http://host:port", "socks5://..."); "" for none.
    std::string proxy;
    /// When `proxy` is "": whether the standard variables (http_proxy, https_proxy, all_proxy,
    /// no_proxy, as libcurl reads them) name the proxy, rather than none being used.
    bool proxy_from_environment = false;

    /// Addresses fetched elsewhere: a URL that starts with a pair's first prefix is requested
    /// with its second in place of it (a site's own address, "https://example.org/", answered
    /// by a server of its files on "http://127.0.0.1:PORT/"); where redirects end is given back
    /// in the first's terms. Empty for none.
    std::vector<std::pair<std::string, std::string>> url_map;
    /// The origins that `headers` go to, each as origin_of() gives it; empty for every one.
    /// A redirect followed from one of them takes the headers along (libcurl drops only
    /// Authorization and Cookie headers of the user's on a redirect to another host).
    std::vector<std::string> header_origins;

    bool operator==(const RequestOptions&) const = default;
};

/// Why `header` cannot be sent as a header of its own ("" when it can): it must be "Name: value"
/// with a name of letters, digits and !#$%&'*+-.^_`|~, and hold no CR, LF or NUL, any of which
/// would end its line and let the rest add headers of their own.
std::string header_problem(std::string_view header);

/// The origin of `url`: its scheme and network location in lower case, without user
/// information and without the scheme's default port ("http://example.org:8080"); "" when it
/// has none.
std::string origin_of(std::string_view url);

/// Whether the headers of `request` go with a request of `url` (see header_origins).
bool sends_headers_to(const RequestOptions& request, std::string_view url);

/// `url` as requested under `request.url_map`: the first prefix that it starts with replaced.
std::string map_request_url(const RequestOptions& request, std::string url);

/// The reverse: an address in the served terms given back in the site's.
std::string unmap_response_url(const RequestOptions& request, std::string url);

/// Sets the options of `request` on a libcurl easy handle (a CURL*), all but the headers (see
/// request_header_list). Called once where the handle is set up, after the client's own options.
/// Throws HttpError when libcurl refuses one.
void apply_request_options(void* curl, const RequestOptions& request);

/// A new list of the headers of `request` (none unless `with_headers`), with "Connection: close"
/// after them when `close`;
/// nullptr when that leaves it empty. The caller frees it with curl_slist_free_all once the
/// handle no longer uses it. Throws HttpError when out of memory.
curl_slist* request_header_list(const RequestOptions& request, bool close,
                                bool with_headers = true);

}  // namespace sitelark
