/*
 * Carries answers for external URLs from one check to the next through a table in the catalogue
 * database. The constructor loads the rows young enough into `_fresh`, which find reads; keep
 * gathers new answers in `_got`, and save writes those out. The two maps stay separate, so an
 * answer just kept is not returned by find in the same run. One mutex guards both maps and the hit
 * count. Without a call to save, the new answers are lost.
 */
#include "check/ResultCache.h"

#include "catalogue/Connection.h"
#include "urls/UrlRules.h"

#include <charconv>
#include <ctime>

namespace sitelark {

namespace {

// The primary key on `url` is what makes the INSERT OR REPLACE in save overwrite a URL's older
// row.
constexpr const char* CREATE = R"sql(
CREATE TABLE IF NOT EXISTS external_answers (
    url          TEXT PRIMARY KEY,
    status       INTEGER NOT NULL,
    final_url    TEXT NOT NULL,
    content_type TEXT NOT NULL,
    redirects    INTEGER NOT NULL,
    first_status INTEGER NOT NULL,
    checked_at   INTEGER NOT NULL
))sql";

std::int64_t now_s()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

// Rows are picked by the time they were stored: at time 10000 with an age of 3600, those from 6400
// on are loaded. Older rows stay in the table until a new answer for their URL replaces them. No
// lock is taken, as no other thread can have the object yet.
ResultCache::ResultCache(std::string path, std::string root_domain, std::chrono::seconds max_age)
    : _path(std::move(path)),
      _root_domain(std::move(root_domain))
{
    Connection db(_path, OpenMode::ReadWriteExisting);
    db.exec(CREATE);
    Statement& read = db.cached(
        "SELECT url, status, final_url, content_type, redirects, first_status, checked_at "
        "FROM external_answers WHERE checked_at >= ?");
    ResetGuard guard(read);
    read.bind_int(1, now_s() - max_age.count());
    while (read.step()) {
        _fresh[read.column_text(0)] = {static_cast<long>(read.column_int(1)),
                                       read.column_text(2),
                                       read.column_text(3),
                                       static_cast<long>(read.column_int(4)),
                                       static_cast<long>(read.column_int(5)),
                                       read.column_int(6)};
    }
}

bool ResultCache::_internal(const std::string& url) const
{
    return is_internal_url(_root_domain, url);
}

std::optional<HttpResponse> ResultCache::find(const std::string& url)
{
    // Needs no lock, since `_root_domain` does not change after construction.
    if (_internal(url)) {
        return std::nullopt;
    }
    std::lock_guard lock(_mutex);
    const auto found = _fresh.find(url);
    if (found == _fresh.end()) {
        return std::nullopt;
    }
    // Counts lookups, so a URL found twice adds two.
    ++_hits;
    HttpResponse response;
    response.status = found->second.status;
    response.url = found->second.final_url;
    response.content_type = found->second.content_type;
    response.redirects = found->second.redirects;
    response.first_status = found->second.first_status;
    return response;
}

// A second answer for the same URL replaces the first, and its age counts from this call.
void ResultCache::keep(const std::string& url, const HttpResponse& response)
{
    if (_internal(url)) {
        return;
    }
    std::lock_guard lock(_mutex);
    _got[url] = {response.status,    response.url,          response.content_type,
                 response.redirects, response.first_status, now_s()};
}

// Holds the lock through the database write, so find and keep wait meanwhile for external URLs.
// With nothing gathered, the database is not opened.
void ResultCache::save()
{
    std::lock_guard lock(_mutex);
    if (_got.empty()) {
        return;
    }
    Connection db(_path, OpenMode::ReadWriteExisting);
    Transaction transaction(db);
    Statement& write = db.cached(
        "INSERT OR REPLACE INTO external_answers "
        "(url, status, final_url, content_type, redirects, first_status, checked_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& [url, a] : _got) {
        write.bind_text(1, url);
        write.bind_int(2, a.status);
        write.bind_text(3, a.final_url);
        write.bind_text(4, a.content_type);
        write.bind_int(5, a.redirects);
        write.bind_int(6, a.first_status);
        write.bind_int(7, a.checked_at);
        write.run();
    }
    transaction.commit();
    // Cleared only after the commit: if a write throws, the answers are still here for another
    // save.
    _got.clear();
}

std::size_t ResultCache::hits() const
{
    std::lock_guard lock(_mutex);
    return _hits;
}

std::optional<std::chrono::seconds> parse_max_age(const std::string& text)
{
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, number);
    // from_chars takes no leading blank or '+', and reports a number too large for 64 bits as an
    // error.
    if (error != std::errc() || number <= 0 || rest == text.data()) {
        return std::nullopt;
    }
    // The unit is all that follows the digits, so "6h" gives 6 * 3600 = 21600, while "1h30m" has
    // the unit "h30m" and is refused.
    const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
    const std::int64_t scale = unit.empty() || unit == "s" ? 1
                               : unit == "m"               ? 60
                               : unit == "h"               ? 3600
                               : unit == "d"               ? 86400
                                                           : 0;
    // The zero test must come first, as it guards the division; the division finds an overflow
    // before the multiplication below could cause it.
    if (scale == 0 || number > INT64_MAX / scale) {
        return std::nullopt;
    }
    return std::chrono::seconds(number * scale);
}

}  // namespace sitelark
