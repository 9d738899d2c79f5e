#pragma once

#include "crawler/HttpClient.h"

#include <optional>
#include <string>

namespace sitelark {

/// Answers kept from earlier crawls, so that a URL whose answer is still fresh is not requested
/// again. The crawl asks it before each request and tells it each answer it got; the cache
/// decides which URLs it keeps and for how long. Any thread.
class ResponseCache {
public:
    virtual ~ResponseCache() = default;
    /// The kept answer for `url` (no body), or nothing: then `url` is requested.
    virtual std::optional<HttpResponse> find(const std::string& url) = 0;
    /// The answer a request for `url` got.
    virtual void keep(const std::string& url, const HttpResponse& response) = 0;
};

}  // namespace sitelark
