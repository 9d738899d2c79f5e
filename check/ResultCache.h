#pragma once

#include "crawler/ResponseCache.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sitelark {

/// The answers of external URLs kept in the catalogue between checks (--cache-max-age), in a
/// table of their own, `external_answers`, beside the catalogue's tables (which it leaves as
/// they are): a URL answered within the age is not requested again. Internal URLs are always
/// requested; failures without an answer are not kept.
class ResultCache final : public ResponseCache {
public:
    /// Reads the fresh answers of catalogue `path` (the table made when missing); `root_domain`
    /// is the seed's network location, whose URLs are internal. Throws DatabaseError.
    ResultCache(std::string path, std::string root_domain, std::chrono::seconds max_age);

    std::optional<HttpResponse> find(const std::string& url) override;
    void keep(const std::string& url, const HttpResponse& response) override;

    /// Stores the answers got since it was made, in one transaction. Throws DatabaseError.
    void save();
    /// URLs answered from the cache.
    std::size_t hits() const;

private:
    struct Answer {
        long status = 0;
        std::string final_url;
        std::string content_type;
        long redirects = 0;
        long first_status = 0;
        std::int64_t checked_at = 0;  ///< seconds since the epoch
    };
    bool _internal(const std::string& url) const;

    std::string _path;
    std::string _root_domain;
    mutable std::mutex _mutex;
    std::map<std::string, Answer> _fresh;
    std::map<std::string, Answer> _got;
    std::size_t _hits = 0;
};

/// Seconds from a duration such as "90s", "30m", "6h", "7d" (a bare number is seconds); nothing
/// for anything else or an age of 0.
std::optional<std::chrono::seconds> parse_max_age(const std::string& text);

}  // namespace sitelark
