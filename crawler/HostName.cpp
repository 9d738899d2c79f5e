#include "crawler/HostName.h"

#include "crawler/BodyText.h"
#include "crawler/HttpClient.h"
#include "text/Ascii.h"

#include <curl/curl.h>
#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

namespace sitelark {
namespace {

// The processing of browsers' URL parsers: nontransitional (so that "ß" and the joiners keep
// their own names instead of the IDNA2003 spellings "ss" and nothing), with the bidi and
// joiner rules, and without the STD3 restriction to letters, digits and hyphens.
constexpr uint32_t UTS46_OPTIONS = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                   UIDNA_NONTRANSITIONAL_TO_ASCII |
                                   UIDNA_NONTRANSITIONAL_TO_UNICODE;

// What browsers let pass: hyphens anywhere, and labels and names of any length (an empty or
// overlong one fails later, when the name is resolved).
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
    void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

[[noreturn]] void refuse(std::string_view host, const std::string& reason)
{
    throw HttpError(
        static_cast<int>(CURLE_URL_MALFORMAT),
        "Host name \"" + repair_utf8(host) + "\" cannot be converted for the network: " + reason);
}

/// The converter, opened once; it is immutable and may be used by many threads.
const UIDNA* uts46()
{
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaCloser> opened(uidna_openUTS46(UTS46_OPTIONS, &status));
        if (U_FAILURE(status))
            opened.reset();
        return opened;
    }();
    return idna.get();
}

std::string reason_for(uint32_t errors)
{
    if (errors & UIDNA_ERROR_DISALLOWED)
        return "disallowed character";
    if (errors & UIDNA_ERROR_PUNYCODE)
        return "label is not valid Punycode";
    if (errors & UIDNA_ERROR_INVALID_ACE_LABEL)
        return "ASCII-compatible label does not decode to a valid label";
    if (errors & UIDNA_ERROR_LABEL_HAS_DOT)
        return "label decodes to a text holding a dot";
    if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK)
        return "label begins with a combining mark";
    if (errors & UIDNA_ERROR_BIDI)
        return "right-to-left label breaks the bidi rules";
    if (errors & UIDNA_ERROR_CONTEXTJ)
        return "zero-width joiner or non-joiner out of place";
    return "IDNA error " + std::to_string(errors);
}

/// Whether `c` may not appear in a host name: it would end or split the network location.
bool is_forbidden_in_host(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7F ||
           std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

}  // namespace

std::string host_for_network(std::string_view host)
{
    if (is_ascii(host))
        return std::string(host);
    if (host.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4))
        refuse(host.substr(0, 64), "too long");
    const UIDNA* idna = uts46();
    if (!idna)
        throw HttpError(HttpError::CLIENT_FAILURE, "Could not open ICU's IDNA converter");

    std::string out(host.size() * 2 + 16, '\0');
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, host.data(), static_cast<int32_t>(host.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status))
            refuse(host, u_errorName(status));
        const uint32_t errors = info.errors & ~IGNORED_ERRORS;
        if (errors != 0)
            refuse(host, reason_for(errors));
        out.resize(static_cast<std::size_t>(length));
        break;
    }
    // Characters such as the full-width solidus map to ASCII ones that would change where the
    // request goes.
    if (std::any_of(out.begin(), out.end(), is_forbidden_in_host))
        refuse(host, "maps to a character not allowed in a host name");
    return out;
}

std::string url_for_network(std::string_view url)
{
    const std::size_t scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    const std::size_t netloc = scheme_end + 3;
    const std::size_t netloc_end = std::min(url.find_first_of("/?#", netloc), url.size());
    std::size_t host = netloc;
    const std::size_t at = url.substr(netloc, netloc_end - netloc).rfind('@');
    if (at != std::string_view::npos)
        host += at + 1;
    if (host < netloc_end && url[host] == '[')
        return std::string(url);
    const std::size_t host_end = std::min(url.find(':', host), netloc_end);
    std::string out(url.substr(0, host));
    out += host_for_network(url.substr(host, host_end - host));
    out += url.substr(host_end);
    return out;
}

}  // namespace sitelark
