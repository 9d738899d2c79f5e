#include "crawler/PageFetcher.h"

#include "crawler/ResponseCache.h"
#include "urls/UserInfo.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace sitelark {
namespace {

/// Distinct logins kept for one crawl; links with further ones are still catalogued and fetched,
/// with the user information they show. Bounds what a page full of such links can hold.
constexpr std::size_t MAX_LOGINS = 1000;

/// "scheme://netloc" of a normalized URL: whom a login may be sent to.
std::string origin_of(const std::string& normalized_url)
{
    const std::size_t netloc = normalized_url.find("://");
    const std::size_t path =
        netloc == std::string::npos ? netloc : normalized_url.find('/', netloc + 3);
    return normalized_url.substr(0, path);
}

}  // namespace

std::string hide_password(NormalizedUrl& link)
{
    const auto info = find_user_info(link.url);
    if (!info)
        return {};
    std::string masked = mask_password(link.url);
    if (masked == link.url)
        return {};
    std::string login = link.url.substr(info->begin, info->size);
    link.url = std::move(masked);
    link.normalized_url = mask_password(link.normalized_url);
    return login;
}

PageFetcher::PageFetcher(const CrawlOptions& options, const std::atomic<bool>& cancel, Log log)
    : _options(options),
      _cancel(cancel),
      _politeness(options, std::move(log))
{
}

void PageFetcher::open(std::shared_ptr<MemoryBudget> bodies, std::size_t workers)
{
    HttpSettings settings;
    settings.body_memory = bodies;
    settings.user_agent = _options.user_agent;
    settings.request = _options.request;
    // Each worker holds at most one connection at a time: with a slot for every worker, none
    // waits for another's, and a healthy page never fails for want of a connection. Each keeps
    // its connection between requests: the crawl holds no more connections for it, and a
    // connection opened for every request would cost a handshake each time and, at hundreds of
    // requests a second, leave the ports in TIME_WAIT.
    settings.max_connections = std::max(settings.max_connections, workers);
    settings.max_idle = std::max(settings.max_idle, workers);
    _session = std::make_shared<HttpClient>(std::move(settings), &_cancel);
    _politeness.open(std::move(bodies), &_cancel);
}

HttpClient::Handle& PageFetcher::Handle::open()
{
    if (!_handle) {
        if (!_session)
            throw HttpError(HttpError::CLIENT_FAILURE, "The HTTP client is not open");
        _handle = _session->open_handle();
    }
    return *_handle;
}

void PageFetcher::remember_login(const std::string& normalized_url, std::string login)
{
    std::string origin = origin_of(normalized_url);
    std::lock_guard lock(_logins_mutex);
    if (_logins.size() < MAX_LOGINS)
        _logins.try_emplace(std::move(origin), std::move(login));
}

std::string PageFetcher::_login_for(const CrawlTask& task) const
{
    if (!find_user_info(task.url))
        return {};
    const std::string origin = origin_of(task.normalized_url);
    std::lock_guard lock(_logins_mutex);
    const auto found = _logins.find(origin);
    return found == _logins.end() ? std::string() : found->second;
}

HttpResponse PageFetcher::fetch(const CrawlTask& task, Handle& http, const BodyFilter& want_body)
{
    const std::string& url = task.url;
    if (_options.cache)
        if (auto kept = _options.cache->find(url))
            return std::move(*kept);
    const std::string login = _login_for(task);
    const double timeout = std::chrono::duration<double>(_options.stall_limit).count();
    auto response =
        _politeness.request(url, [&] { return http.open().get(url, timeout, want_body, login); });
    if (!response)
        throw HttpError(HttpError::CLIENT_FAILURE, "Request cancelled");
    // A redirect's target may name a login, the site's own or another user's: from here on the
    // address is stored, logged and resolved against with its password masked, like a link's.
    if (find_user_info(response->url)) {
        if (auto target = normalize_url(response->url, response->url)) {
            if (std::string found = hide_password(*target); !found.empty())
                remember_login(target->normalized_url, std::move(found));
        }
        response->url = mask_password(response->url);
    }
    if (_options.cache)
        _options.cache->keep(url, *response);
    return std::move(*response);
}

}  // namespace sitelark
