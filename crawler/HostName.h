#pragma once

#include <string>
#include <string_view>

namespace sitelark {

/// `host` as it goes to the network. A name holding characters outside ASCII (as UTF-8) is
/// converted to its ASCII form by UTS #46 with nontransitional processing, as browsers do, the
/// same under every process locale: "Bücher.example" becomes "xn--bcher-kva.example". An ASCII
/// name is returned as it is. Throws HttpError (CURLE_URL_MALFORMAT) "Host name "{host}" cannot
/// be converted for the network: {reason}" for a name UTS #46 refuses, such as one holding a
/// disallowed character or a label that is not valid Punycode. Thread-safe.
std::string host_for_network(std::string_view host);

/// `url` with the host of its network location passed through host_for_network(); the rest,
/// and a URL without "://" or with an IPv6 literal, stays as it is. Throws as
/// host_for_network(). Thread-safe.
std::string url_for_network(std::string_view url);

}  // namespace sitelark
