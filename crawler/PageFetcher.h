#pragma once

#include "crawler/CrawlOptions.h"
#include "crawler/CrawlTask.h"
#include "crawler/HttpClient.h"
#include "crawler/MemoryBudget.h"
#include "crawler/Politeness.h"
#include "urls/UrlRules.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sitelark {

/// Masks the password of a link as it enters the crawl, in its full and its normalized URL.
/// Returns the real user information that the mask hides, or "" when there was no password.
std::string hide_password(NormalizedUrl& link);

/// The fetch of a crawl's pages: the HTTP client with a connection for each worker, what the
/// crawl does for the servers' sake (robots.txt, the rate, the retries: Politeness), the answers
/// kept from earlier crawls (CrawlOptions::cache) and the real user information of the URLs
/// whose passwords the crawl masks. Owned by the crawl's engine; open and close on the crawl
/// thread, the rest from any thread (each worker through a Handle of its own).
///
/// Passwords: the real user information stays in memory for this crawl only, per scheme and
/// masked network location as first met, and is sent with requests to exactly that scheme,
/// host and port.
class PageFetcher {
public:
    using Log = std::function<void(const std::string&)>;

    /// Fetches with `options` (which must outlive it); `cancel` (set when the crawl stops,
    /// outliving this) aborts the transfers and waits in flight; `log` hears what robots.txt
    /// said. No input or output.
    PageFetcher(const CrawlOptions& options, const std::atomic<bool>& cancel, Log log);

    /// Opens the HTTP client, with a connection kept for each of `workers`, its bodies counted
    /// against `bodies`. Before any worker starts. Throws HttpError.
    void open(std::shared_ptr<MemoryBudget> bodies, std::size_t workers);
    /// Lets the client go: workers still busy hold their own reference, and the client ends with
    /// the last of them.
    void close() noexcept { _session.reset(); }
    /// Ends every wait of the politeness, now and later; any thread.
    void stop() { _politeness.stop(); }

    /// The HTTP handle that fetches go through, opened from its own reference to the crawl's
    /// client at the first request: a worker keeps one, with its connection, until it ends (a
    /// worker that never fetches opens none). One thread at a time.
    class Handle {
    public:
        explicit Handle(std::shared_ptr<HttpClient> session) : _session(std::move(session)) {}
        /// The handle, opened at the first call. Throws HttpError.
        HttpClient::Handle& open();

    private:
        std::shared_ptr<HttpClient> _session;
        std::unique_ptr<HttpClient::Handle> _handle;
    };
    /// A handle of the open client (one that fails at its first request when none is open).
    Handle handle() const { return Handle(_session); }

    /// Whether robots.txt lets the task's URL be fetched, as Politeness::robots_verdict says.
    Politeness::Verdict robots_verdict(const std::string& url, std::string* unreachable)
    {
        return _politeness.robots_verdict(url, unreachable);
    }

    /// Keeps `login`, the real user information of a link whose (masked) normalized URL is
    /// `normalized_url`, for the link's scheme and network location unless one is kept already
    /// (at most a thousand). Any thread.
    void remember_login(const std::string& normalized_url, std::string login);

    /// The response to the task's request, through `http`, with the body read only when
    /// `want_body` says so: from the cache when it holds one, else once the politeness lets it
    /// go (and kept in the cache). Where its redirects ended (`url`) holds no password: one that
    /// a redirect's target named is masked there, and kept as the login of the target's scheme
    /// and network location, as a link's would be. Throws HttpError (CLIENT_FAILURE "Request
    /// cancelled" when a stop ended the wait) and what the request throws.
    HttpResponse fetch(const CrawlTask& task, Handle& http, const BodyFilter& want_body);

private:
    /// The real user information kept for the task's scheme and network location, or "".
    std::string _login_for(const CrawlTask& task) const;

    const CrawlOptions& _options;
    const std::atomic<bool>& _cancel;
    Politeness _politeness;
    std::shared_ptr<HttpClient> _session;
    mutable std::mutex _logins_mutex;
    std::unordered_map<std::string, std::string> _logins;  // "scheme://netloc" (masked) -> login
};

}  // namespace sitelark
