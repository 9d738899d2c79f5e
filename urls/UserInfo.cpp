/*
 * Masks URL passwords with PASSWORD_MASK, in a single URL or after each "://" found in free text.
 * Both masking functions cut out a network location and hand it to append_masked_netloc, which
 * decides whether it holds a password; the text around it is copied unchanged.
 */
#include "urls/UserInfo.h"

#include "text/Ascii.h"

#include <algorithm>

namespace sitelark {
namespace {

/// Appends the network location `netloc` with its password masked.
void append_masked_netloc(std::string& out, std::string_view netloc)
{
    const std::size_t at = netloc.rfind('@');
    // Looking only before the last "@" keeps a port's colon out: "ann@host:80" has no password.
    const std::size_t colon =
        at == std::string_view::npos ? std::string_view::npos : netloc.substr(0, at).find(':');
    if (colon == std::string_view::npos || colon + 1 == at) {
        out.append(netloc);  // no user information, a user name alone or an empty password
        return;
    }
    out.append(netloc.substr(0, colon + 1));
    out.append(PASSWORD_MASK);
    out.append(netloc.substr(at));
}

}  // namespace

std::optional<UserInfoSpan> find_user_info(std::string_view url) noexcept
{
    std::size_t start = 0;
    const std::size_t colon = url.find(':');
    // In "//ann:pw@host" the first colon belongs to the user information; the letter test rejects
    // it, so start stays 0.
    if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(url[0]) &&
        std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                    is_scheme_char)) {
        start = colon + 1;
    }
    if (url.substr(start, 2) != "//") {
        return std::nullopt;
    }
    start += 2;
    // Without a delimiter the count is npos - start, which substr cuts to the rest of the URL.
    const std::string_view netloc = url.substr(start, url.find_first_of("/?#", start) - start);
    const std::size_t at = netloc.rfind('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return UserInfoSpan{start, at};
}

std::string mask_password(std::string_view url)
{
    const auto info = find_user_info(url);
    if (!info) {
        return std::string(url);
    }
    const std::size_t netloc_end = url.find_first_of("/?#", info->begin);
    std::string out(url.substr(0, info->begin));
    out.reserve(url.size());
    append_masked_netloc(out, url.substr(info->begin, netloc_end - info->begin));
    if (netloc_end != std::string_view::npos) {
        out.append(url.substr(netloc_end));
    }
    return out;
}

std::string mask_passwords_in_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
         mark = text.find("://", done)) {
        const std::size_t start = mark + 3;
        std::size_t end = text.find_first_of("/?#\"'<> \t\r\n\f\v", start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        out.append(text.substr(done, start - done));
        append_masked_netloc(out, text.substr(start, end - start));
        // The delimiter itself is left for the next copy; end is never before start, so each round
        // moves forward.
        done = end;
    }
    out.append(text.substr(done));
    return out;
}

}  // namespace sitelark
