/*
 * Settles what a check starts from and whether it may start. take_inputs turns a URL list,
 * sitemaps or a folder into the seed in `o.url`, with further seeds in `o.more_seeds`;
 * ready_to_check then judges that final seed and the report paths, so it has to run second. Both
 * print the reason on stderr and return false on a problem they detect. with_login stands apart
 * and only rewrites a URL string.
 */
#include "check/Inputs.h"

#include "check/Seeds.h"
#include "check/Sitemap.h"
#include "report/ReportFile.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <cstdio>
#include <iterator>

namespace sitelark {

namespace {

/// `text` percent-encoded for the user information of a URL: all but unreserved characters.
std::string encode_login_part(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Unsigned, because a negative char shifted right by four would index outside HEX. '@' is
        // 0x40 and becomes "%40".
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return out;
}

/// Why `seed` cannot start a crawl, "" when it can.
std::string seed_problem(const std::string& seed)
{
    const auto normalized = normalize_url(seed, seed);
    const auto parts = split_url(seed);
    // The text itself must hold "://", whatever split_url and normalize_url accept.
    if (!normalized || !parts || (parts->scheme != "http" && parts->scheme != "https") ||
        seed.find("://") == std::string::npos) {
        return "Invalid root URL " + seed + ": expected an http:// or https:// URL";
    }
    // The port, if the network location names one: after the last ':' that follows the host
    // (an IPv6 address is in brackets) and the user information.
    std::string_view netloc = parts->netloc;
    // Cut the user information first, or the ':' in "ann:1@host" would pass for the start of a
    // port.
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
        netloc.remove_prefix(at + 1);
    }
    const std::size_t colon = netloc.rfind(':');
    // No port to judge: there is no colon, the last one lies inside brackets as in "[::1]", or
    // nothing follows it as in "host:".
    if (colon == std::string_view::npos || netloc.find(']', colon) != std::string_view::npos ||
        colon + 1 == netloc.size()) {
        return {};
    }
    const std::string_view port = netloc.substr(colon + 1);
    long long number = 0;
    for (const char c : port) {
        // Testing the size before each digit keeps `number` at 655359 or less, so a long run of
        // digits cannot overflow. A non-digit is turned into 65536, which the range test below
        // rejects.
        if (c < '0' || c > '9' || number > 65535) {
            number = 65536;
            break;
        }
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) {
        return "Invalid root URL " + seed + ": port " + std::string(port) +
               " is not between 1 and 65535";
    }
    return {};
}

}  // namespace

bool take_inputs(CheckOptions& o, std::optional<FolderSite>& folder)
{
    if (!o.urls_from.empty() || !o.sitemaps.empty()) {
        try {
            std::vector<std::string> urls;
            if (!o.urls_from.empty()) {
                urls = read_url_list(o.urls_from);
            }
            for (const std::string& sitemap : o.sitemaps) {
                std::vector<std::string> more = read_sitemap(sitemap, o.crawl);
                urls.insert(urls.end(), more.begin(), more.end());
            }
            // front() needs at least one URL; read_url_list throws rather than return an empty
            // list. List entries come before those of the sitemaps, so with both the seed is the
            // list's first.
            o.url = urls.front();
            o.more_seeds.assign(std::make_move_iterator(urls.begin() + 1),
                                std::make_move_iterator(urls.end()));
        } catch (const SeedsError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", mask_passwords_in_text(e.what()).c_str());
            return false;
        }
        if (!o.follow) {
            o.crawl.max_depth = 0;  // each URL checked, its page not crawled
        }
    }
    if (!o.folder.empty()) {
        // The crawl keeps the published URL as its seed, while the map pairs it with the local
        // server's address. That server lives only as long as `folder`, so the caller must hold it
        // until the crawl ends.
        folder.emplace(o.folder);
        o.url = o.site_url;
        o.crawl.request.url_map = {{o.site_url, folder->url()}};
    }
    return true;
}

bool ready_to_check(const CheckOptions& o)
{
    // In other modes `o.url` is not examined; the report paths are checked in each mode.
    if (o.mode == CheckMode::crawl) {
        if (const std::string problem = seed_problem(o.url); !problem.empty()) {
            std::fprintf(stderr, "sitelark-check: %s\n", problem.c_str());
            return false;
        }
    }
    for (const std::string& path : o.reports) {
        try {
            check_report_path(path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            return false;
        }
    }
    return true;
}

std::string with_login(std::string url, std::string_view user)
{
    if (user.empty()) {
        return url;
    }
    if (const auto info = find_user_info(url)) {
        // The extra character is the '@' after the old login, since a new one is inserted below.
        url.erase(info->begin, info->size + 1);
    }
    const std::size_t slashes = url.find("//");
    if (slashes == std::string::npos) {
        return url;
    }
    const std::size_t colon = user.find(':');
    std::string login = encode_login_part(user.substr(0, colon));
    if (colon != std::string_view::npos) {
        login += ":" + encode_login_part(user.substr(colon + 1));
    }
    return url.insert(slashes + 2, login + "@");
}

}  // namespace sitelark
