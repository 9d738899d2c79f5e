#include "crawler/CrawlEntry.h"

#include "catalogue/LinkDB.h"
#include "urls/UserInfo.h"

#include <utility>

namespace sitelark {

CrawlEntry::CrawlEntry(LinkDB& db, Log log) : _db(db), _log(std::move(log)) {}

void CrawlEntry::begin(std::string_view kind, std::optional<std::int64_t> continues,
                       const std::string& root_url, const CrawlOptions& options)
{
    if (_db.read_only())
        return;  // nothing can be recorded; the crawl itself fails as it always did
    try {
        _id = _history.begin_crawl(
            {std::string(kind), continues, root_url, mask_passwords_in_text(to_json(options))});
    } catch (const std::exception& e) {
        _log("[error] crawl history: " + mask_passwords_in_text(e.what()));
    }
}

void CrawlEntry::end(std::string_view outcome, std::string_view error_text,
                     std::int64_t pages_fetched) noexcept
{
    if (_id == 0 || _ended)
        return;
    _ended = true;
    try {
        _history.end_crawl(_id, outcome, mask_passwords_in_text(error_text), pages_fetched,
                           _db.counts());
        // Its pages are all written: the references by target, for the reads of the pages
        // linking to one URL (the crawl's end row is already committed should this fail).
        _history.index_references();
    } catch (const std::exception& e) {
        try {
            _log("[error] crawl history: " + mask_passwords_in_text(e.what()));
        } catch (...) {
        }
    } catch (...) {
    }
}

void CrawlEntry::write_failed(const std::exception_ptr& error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& e) {
        try {
            std::lock_guard lock(_failure_mutex);
            if (_catalogue_failure.empty())
                _catalogue_failure = e.what();
        } catch (...) {
        }
    } catch (...) {
        // not the catalogue's failure (no memory): the page's own record says it
    }
}

std::string CrawlEntry::catalogue_failure() const
{
    std::lock_guard lock(_failure_mutex);
    return _catalogue_failure;
}

}  // namespace sitelark
