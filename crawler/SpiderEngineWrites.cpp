// The engine's writes: how a crawled page's links are claimed and its writes handed to the
// crawl's writer, and what is done once they are stored.

#include "catalogue/LinkDB.h"
#include "crawler/PageDone.h"
#include "crawler/ProcessLimits.h"
#include "crawler/SpiderEngine.h"
#include "urls/UserInfo.h"

#include <exception>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sitelark {

void SpiderEngine::enqueue(const std::string& url, const std::string& normalized_url,
                           const std::string& source_url, std::string_view link_type, int depth)
{
    auto page = std::make_unique<PageDone>(*this, CrawlTask{}, false);
    page->source_url = source_url;
    page->depth = depth;
    _submit(std::move(page),
            {{url, normalized_url, link_type, is_internal_url(_root_domain, normalized_url)}},
            true);
}

void SpiderEngine::_submit(std::unique_ptr<PageDone> page, const std::vector<FoundLink>& found,
                           bool now)
{
    if (!now)
        _writer.wait_for_room();  // before the claim lock, which the writer takes too
    const int depth = page->depth;
    const bool catalogue_links = depth <= _max_depth;
    // The row of each link, as far as this crawl knows: -1 when the crawl has not met it.
    std::vector<std::int64_t> ids(found.size(), -1);
    std::vector<char> in_catalogue(found.size(), 0);
    if (catalogue_links || !page->references.empty()) {
        // Whether the catalogue may hold a row of a link not found here: a row of an earlier
        // crawl, or of a link the claims forgot.
        std::vector<char> ask(found.size(), !_catalogue_was_empty);
        {
            const auto lock = _seen.lock();
            for (std::size_t i = 0; i < found.size(); ++i)
                if (const std::int64_t* id = _seen.find(found[i].normalized_url))
                    ids[i] = *id;
                else if (!ask[i])
                    ask[i] = _seen.met(found[i].normalized_url);
        }
        // The catalogue is asked about the links not found among the claims only, in one
        // look-up without the write lock, when it may hold rows of them.
        std::vector<LinkDB::LinkKey> keys;
        std::vector<std::size_t> asked;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (ids[i] < 0 && ask[i]) {
                keys.push_back({found[i].url, found[i].normalized_url});
                asked.push_back(i);
            }
        const std::vector<LinkDB::Found> stored = _db.stored_already(keys);
        for (std::size_t k = 0; k < asked.size(); ++k)
            if (stored[k].stored) {
                in_catalogue[asked[k]] = 1;
                ids[asked[k]] = stored[k].id;
            }
        if (!page->references.empty()) {
            std::unordered_map<std::string_view, std::int64_t> known;
            for (std::size_t i = 0; i < found.size(); ++i)
                if (ids[i] > 0)
                    known.emplace(found[i].normalized_url, ids[i]);
            for (std::size_t r = 0; r < page->references.size(); ++r) {
                PageReference& reference = page->references[r];
                if (const auto id = known.find(reference.target); id != known.end())
                    reference.target_id = id->second;
                else if (reference.target != page->task.normalized_url)
                    page->unresolved.push_back(r);
            }
        }
    }
    // The links this page may catalogue: met for the first time, in scope and not too deep.
    std::vector<std::size_t> candidates;
    std::vector<char> fetched;
    if (catalogue_links) {
        const bool seed = depth == 0;
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (ids[i] >= 0 || (!seed && _scope.excluded(found[i].normalized_url)))
                continue;
            candidates.push_back(i);
            fetched.push_back((seed || _scope.included(found[i].normalized_url))
                                  ? found[i].internal || _options.external != ExternalLinks::ignore
                                  : _options.external == ExternalLinks::check);
        }
    }
    // Everything is built before the lock below, so that it is held for the claims alone.
    page->urls.reserve(candidates.size());
    page->parts.reserve(candidates.size());
    std::vector<LinkDB::NewLink> links;
    links.reserve(candidates.size());
    std::vector<std::string> claims;  // the keys SeenLinks keeps
    claims.reserve(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const FoundLink& f = found[candidates[c]];
        const NormalizedUrl& u = page->urls.emplace_back(
            NormalizedUrl{std::string(f.url), std::string(f.normalized_url)});
        const UrlParts& p = page->parts.emplace_back(parse_parts(u.url));
        // A row this crawl will queue is stored queued at once: one write, not two.
        links.push_back({u.url, u.normalized_url, page->source_url, _root_url, p.netloc, p.scheme,
                         p.path, p.query, p.fragment, f.link_type, f.internal, depth,
                         fetched[c] != 0});
        claims.emplace_back(u.normalized_url);
    }
    std::vector<std::pair<std::string, std::int64_t>> known;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (in_catalogue[i])
            known.emplace_back(found[i].normalized_url, ids[i]);
    {
        // Claimed and handed to the writer under one lock: a page that meets a link claimed by
        // another page is stored after that page, so its reference finds the link's row.
        const auto lock = _seen.lock();
        for (auto& [key, id] : known)
            _seen.add(std::move(key), id);
        std::size_t kept = 0;
        for (std::size_t c = 0; c < links.size(); ++c) {
            if (!_seen.add(std::move(claims[c]), 0))
                continue;  // claimed by another page meanwhile
            if (_options.max_urls > 0) {
                if (_catalogued >= _options.max_urls) {
                    _seen.forget(links[c].normalized_url);
                    page->spent = true;
                    break;
                }
                ++_catalogued;
            }
            links[kept++] = links[c];
        }
        links.resize(kept);
        page->write.links = std::move(links);
        if (_catalogue_was_empty)
            _mark_rowless_references(*page);
        if (!now) {
            _writer.submit(std::move(page));
            return;
        }
    }
    _db.store_pages({&page->write});
    const std::exception_ptr error = page->write.error;
    _page_stored(*page);
    if (error)
        std::rethrow_exception(error);
}

void SpiderEngine::_mark_rowless_references(PageDone& page)
{
    // In a catalogue that was empty, rows are made only by this crawl's claims, and pages are
    // stored in the order they claim: a target that nobody has claimed by now (such as an
    // external link the crawl ignores) has no row when this page is stored, so its reference
    // would only be looked up to be left out. Marked here, under the claim lock, by an empty
    // target (a target is never empty otherwise); left out before the page is stored. A target
    // the claims forgot may have a row, and is looked up.
    for (const std::size_t r : page.unresolved)
        if (!_seen.find(page.references[r].target) && !_seen.met(page.references[r].target))
            page.references[r].target.clear();
}

void SpiderEngine::_resolve_references(PageDone& page) noexcept
{
    if (page.unresolved.empty())
        return;
    {
        // The claims stored since the page was handed in have their ids now; the others are
        // claimed by pages of the same transaction, or have no row.
        const auto lock = _seen.lock();
        for (const std::size_t r : page.unresolved) {
            PageReference& reference = page.references[r];
            if (reference.target.empty())
                continue;
            if (const std::int64_t* id = _seen.find(reference.target); id && *id > 0)
                reference.target_id = *id;
        }
    }
    std::erase_if(page.references,
                  [](const PageReference& reference) { return reference.target.empty(); });
    page.unresolved.clear();
    for (std::size_t r = 0; r < page.references.size(); ++r)
        if (page.references[r].target_id == 0 &&
            page.references[r].target != page.task.normalized_url)
            page.unresolved.push_back(r);
}

void SpiderEngine::_page_stored(PageDone& page) noexcept
{
    const LinkDB::PageWrite& write = page.write;
    try {
        {
            const auto lock = _seen.lock();
            for (std::size_t i = 0; i < write.links.size(); ++i) {
                if (write.created[i] != 0) {
                    if (std::int64_t* id = _seen.find(write.links[i].normalized_url))
                        *id = write.created[i];
                } else if (write.error) {
                    // Not stored: another page may claim the link again.
                    _seen.forget(write.links[i].normalized_url);
                    if (_options.max_urls > 0)
                        --_catalogued;
                }
            }
        }
        // What was stored before a write that failed is queued, then the failure recorded.
        for (std::size_t i = 0; i < write.links.size(); ++i) {
            if (write.created[i] == 0 || !write.links[i].queued)
                continue;
            _q.put(CrawlTask{std::string(write.links[i].url),
                             std::string(write.links[i].normalized_url), page.depth,
                             write.created[i]});
            log("[queue] " + std::string(write.links[i].url));
        }
        if (write.error)
            _catalogue_failed(write.error);
        if (write.error && write.visit) {
            std::string message = "Unknown error";
            try {
                std::rethrow_exception(write.error);
            } catch (const std::exception& e) {
                message = e.what();
            } catch (...) {
            }
            if (page.failure_record)
                // The catalogue cannot be written: say so; the task still counts as done.
                log("[error] " + page.task.url + " :: " + mask_passwords_in_text(message));
            else
                _record_failure(page.task, message, false, false);
        }
        if (page.spent)
            _end_early(CutShort::url_budget,
                       "[stop] URL budget of " + std::to_string(_options.max_urls) + " reached");
    } catch (...) {
        // No memory for a log line or a task: the page is stored, the rest is lost.
    }
    if (page.from_queue)
        _q.task_done();
}

bool SpiderEngine::_store_visit(const CrawlTask& task, bool from_queue, bool ok,
                                std::optional<std::int64_t> status, std::string content_type,
                                std::string error_text, std::optional<VisitDetails> details)
{
    auto page = std::make_unique<PageDone>(*this, task, from_queue);
    page->content_type = std::move(content_type);
    page->error_text = std::move(error_text);
    page->details = std::move(details);
    page->set_visit(ok, status);
    if (page->details && _crawl_id != 0)
        page->write.also = [this, done = page.get()](Connection& db) {
            History::write_visit(db, _crawl_id, done->task.normalized_url, *done->details,
                                 done->task.link_id);
        };
    _writer.submit(std::move(page));
    return true;
}

bool SpiderEngine::_record_failure(const CrawlTask& task, const std::string& failure,
                                   bool out_of_descriptors, bool from_queue) noexcept
{
    if (_cancel_transfers.load())
        return false;  // stopped: the request or parse was cut short, and the row stays queued
    // Without a free descriptor a request, or the catalogue's connection, fails whatever the
    // page: no visit took place, so the row stays queued and the log says what happened.
    if (out_of_descriptors || descriptors_exhausted()) {
        log("[error] " + task.url + " :: " + OutOfDescriptors().what() +
            "; the page stays queued, not visited");
        return false;
    }
    bool handed = false;
    try {
        // A message may quote a URL that was never masked, such as a redirect's target.
        std::string error = mask_passwords_in_text(failure);
        log("[error] " + task.url + " :: " + error);
        std::optional<VisitDetails> details;
        if (_crawl_id != 0)
            details = VisitDetails{false, std::nullopt, "",           error,       "",
                                   0,     std::nullopt, std::nullopt, std::nullopt};
        auto page = std::make_unique<PageDone>(*this, task, from_queue);
        page->failure_record = true;
        page->error_text = std::move(error);
        page->details = std::move(details);
        page->set_visit(false, std::nullopt);
        if (page->details)
            page->write.also = [this, done = page.get()](Connection& db) {
                History::write_visit(db, _crawl_id, done->task.normalized_url, *done->details,
                                     done->task.link_id);
            };
        _writer.submit(std::move(page));
        handed = true;
    } catch (...) {
        // No memory for the record: the row stays queued.
    }
    return handed;
}

}  // namespace sitelark
