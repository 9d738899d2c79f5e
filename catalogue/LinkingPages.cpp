/*
 * Answers questions about links, redirects and an interrupted crawl from the catalogue, using the
 * crawl history where its tables exist. newest_chain() lists the newest crawl and those it
 * continues, and the functions that merge history walk that list from the oldest to the newest, so
 * that what a later crawl found replaces what an earlier one did. Functions whose queries depend
 * on each other hold a ReadTransaction, so that these see one state of the catalogue even while a
 * crawl commits. has_table() is asked before SQL that names a history table, since SQLite cannot
 * prepare a statement for a missing one.
 */
#include "catalogue/LinkingPages.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"
#include "catalogue/History.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace sitelark {
namespace {

bool has_table(Connection& db, const char* name)
{
    Statement& s = db.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    const ResetGuard guard(s);
    s.bind_text(1, name);
    return s.step();
}

/// The newest crawl and the crawls it continues (resumes and re-checks), newest first.
std::vector<std::int64_t> newest_chain(Connection& db)
{
    // If crawl 5 re-checks 4, which resumed 2, and 2 is of another kind, the chain is {5, 4, 2}.
    // Callers use the position in it as a crawl's age, 0 being the newest.
    std::vector<std::int64_t> chain;
    std::optional<std::int64_t> next;
    {
        Statement& s = db.cached("SELECT MAX(id) FROM crawls");
        const ResetGuard guard(s);
        // MAX(id) over an empty table still yields one row, holding NULL, so next stays empty and
        // the chain does too.
        if (s.step())
            next = s.column_optional(0);
    }
    Statement& s = db.cached("SELECT kind, continues FROM crawls WHERE id = ?1");
    // A loop in `continues` (a damaged catalogue) ends the walk.
    while (next && chain.size() < 10000 &&
           std::find(chain.begin(), chain.end(), *next) == chain.end()) {
        // Made anew on each turn, so that the statement is reset before the next id is bound to
        // it.
        const ResetGuard guard(s);
        s.bind_int(1, *next);
        if (!s.step())
            break;
        chain.push_back(*next);
        const std::string kind = s.column_text(0);
        next = kind == "resume" || kind == "recheck" ? s.column_optional(1) : std::nullopt;
    }
    return chain;
}

/// The row of `url` (its url or normalized_url): id, link type, source and fragment.
struct Row {
    std::int64_t id = 0;
    std::string link_type;
    std::string source_url;
    std::string fragment;
};

std::optional<Row> find_row(Connection& db, std::string_view url)
{
    // The url match comes first, so that LIMIT 1 falls back to a normalized_url match when no url
    // fits.
    Statement& s = db.cached(
        "SELECT id, link_type, source_url, fragment FROM links WHERE url = ?1 "
        "UNION ALL SELECT id, link_type, source_url, fragment FROM links WHERE normalized_url = ?1 "
        "LIMIT 1");
    const ResetGuard guard(s);
    s.bind_text(1, url);
    if (!s.step())
        return std::nullopt;
    return Row{s.column_int(0), s.column_text(1), s.column_text(2), s.column_text(3)};
}

/// Ends the read transaction however the read ends.
struct ReadTransaction {
    // SQLite's plain BEGIN takes its snapshot at the first read, not here. The transaction only
    // reads, so ending it with a rollback loses nothing. Declare it before any ResetGuard, so that
    // the statements are reset before the rollback runs.
    explicit ReadTransaction(Connection& c) : db(c) { db.exec("BEGIN"); }
    ~ReadTransaction() { db.rollback(); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    Connection& db;
};

}  // namespace

std::vector<Referrer> pages_linking_here(const LinkDB& catalogue, std::string_view url,
                                         std::optional<std::string_view> fragment)
{
    Connection& db = catalogue.reading_connection();
    const ReadTransaction read(db);
    const std::optional<Row> target = find_row(db, url);
    if (!target)
        return {};
    const bool history = has_table(db, "crawls") && has_table(db, "link_refs");
    const std::vector<std::int64_t> chain =
        history ? newest_chain(db) : std::vector<std::int64_t>{};
    // Also empty when the tables exist but hold no crawl. The row of the target then names one
    // page at most, the one it was first found on.
    if (chain.empty()) {
        if (target->link_type == "seed" || target->source_url.empty() ||
            (fragment && *fragment != target->fragment))
            return {};
        return {{target->source_url, target->link_type, target->fragment}};
    }

    // Each crawl's references to the target with their page's URL, by page, kind and fragment:
    // through the index by target when the catalogue has it (History.h), else by reading the
    // crawl's references whole.
    Statement& refs = db.cached(
        "SELECT r.page_id, l.url, r.kind, r.fragment FROM link_refs AS r "
        "CROSS JOIN links AS l ON l.id = r.page_id WHERE r.crawl_id = ?1 AND r.target_id = ?2 "
        "ORDER BY r.page_id, r.kind, r.fragment");
    std::vector<Referrer> found;
    if (chain.size() == 1) {
        // One crawl: its references are the pages' now, each once.
        const ResetGuard guard(refs);
        refs.bind_int(1, chain.front());
        refs.bind_int(2, target->id);
        while (refs.step()) {
            std::string f = refs.column_text(3);
            if (!fragment || f == *fragment)
                found.push_back({refs.column_text(1), refs.column_text(2), std::move(f)});
        }
        return found;
    }

    struct PageRefs {
        std::size_t age = 0;  // of the crawl whose references these are, 0 the newest
        std::string url;
        std::set<std::pair<std::string, std::string>> refs;  // (kind, fragment)
    };
    std::map<std::int64_t, PageRefs> pages;
    // Oldest first: for a chain of three, age runs 2, 1, 0.
    for (std::size_t age = chain.size(); age-- > 0;) {
        const ResetGuard guard(refs);
        refs.bind_int(1, chain[age]);
        refs.bind_int(2, target->id);
        while (refs.step()) {
            std::string f = refs.column_text(3);
            // Skipped before the page's entry is touched, so a page whose newer references name
            // only other fragments keeps its older age. The look into visits below then drops it.
            if (fragment && f != *fragment)
                continue;
            PageRefs& page = pages[refs.column_int(0)];
            // A fresh entry has age 0, which would pass for the newest, so an empty set has to
            // count as new as well. If page 7 has reference A at age 1 and B at age 0, the second
            // turn clears A and the page ends with B alone.
            if (page.refs.empty() || age < page.age) {
                // A newer crawl read the page again: what it found there is the page's now.
                page.refs.clear();
                page.age = age;
                page.url = refs.column_text(1);
            }
            if (age == page.age)
                page.refs.emplace(refs.column_text(2), std::move(f));
        }
    }
    // A page that a newer crawl of the chain visited again without recording these references
    // no longer holds them.
    if (has_table(db, "visits")) {
        Statement& visited = db.cached("SELECT 1 FROM visits WHERE crawl_id = ?1 AND link_id = ?2");
        for (auto it = pages.begin(); it != pages.end();) {
            bool newer = false;
            // Only crawls newer than the one that gave the references are asked: for age 2 these
            // are chain[0] and chain[1], for age 0 none.
            for (std::size_t age = 0; age < it->second.age && !newer; ++age) {
                const ResetGuard guard(visited);
                visited.bind_int(1, chain[age]);
                visited.bind_int(2, it->first);
                newer = visited.step();
            }
            it = newer ? pages.erase(it) : std::next(it);
        }
    }
    // The map yields pages by id and the set yields kind, then fragment, which matches the ORDER
    // BY that the single-crawl path relies on.
    for (const auto& [id, page] : pages) {
        for (const auto& [kind, f] : page.refs)
            found.push_back({page.url, kind, f});
    }
    return found;
}

std::vector<std::string> normalized_urls_of(const LinkDB& catalogue,
                                            const std::vector<std::string>& urls)
{
    Connection& db = catalogue.reading_connection();
    Statement& s = db.cached(
        "SELECT normalized_url FROM links WHERE url = ?1 "
        "UNION ALL SELECT normalized_url FROM links WHERE normalized_url = ?1 LIMIT 1");
    std::vector<std::string> normalized;
    // Results need not line up with `urls` by position, because an unknown URL leaves no gap. Two
    // URLs with the same normalized form give it twice.
    for (const std::string& url : urls) {
        const ResetGuard guard(s);
        s.bind_text(1, url);
        if (s.step())
            normalized.push_back(s.column_text(0));
    }
    return normalized;
}

std::vector<BrokenRow> broken_rows(const LinkDB& catalogue)
{
    // Sorting by `is_internal <> 0` instead of the raw value puts all internal rows in one group,
    // which keeps the order by URL unbroken within it.
    Statement& s = catalogue.reading_connection().cached(
        "SELECT url, status_code, visit_ok, error_text, is_internal FROM links "
        "WHERE " SITELARK_BROKEN_LINK_SQL " ORDER BY is_internal <> 0 DESC, url");
    const ResetGuard guard(s);
    std::vector<BrokenRow> rows;
    while (s.step()) {
        rows.push_back({s.column_text(0), s.column_optional(1), s.column_int(2) != 0,
                        s.column_text(3), s.column_int(4) != 0});
    }
    return rows;
}

std::vector<Redirect> redirected_urls(const LinkDB& catalogue)
{
    Connection& db = catalogue.reading_connection();
    const ReadTransaction read(db);
    if (!has_table(db, "crawls") || !has_table(db, "visits"))
        return {};
    const std::vector<std::int64_t> chain = newest_chain(db);
    // An entry without a redirect is kept during the walk, and is left out only when the result is
    // gathered.
    std::map<std::int64_t, std::optional<Redirect>> visits;  // by link id; nothing: no redirect
    Statement& s = db.cached(
        "SELECT v.link_id, l.url, v.first_status, v.final_url, v.status_code, v.redirects, "
        "v.redirects > 0 OR (v.ok <> 0 AND v.status_code BETWEEN 300 AND 399) "
        "FROM visits v JOIN links l ON l.id = v.link_id WHERE v.crawl_id = ?1");
    for (std::size_t age = chain.size(); age-- > 0;) {
        const ResetGuard guard(s);
        s.bind_int(1, chain[age]);
        while (s.step()) {
            std::optional<Redirect>& visit = visits[s.column_int(0)];
            if (s.column_int(6) == 0) {
                // Clears what an older crawl recorded: a URL that redirected then but answers
                // directly now must not be reported.
                visit.reset();
                continue;
            }
            const std::int64_t redirects = s.column_int(5);
            // A 3xx answer that was not followed has redirects 0: it leaves first_status empty and
            // carries its code, say 301, in status.
            visit = Redirect{s.column_text(1), redirects > 0 ? s.column_optional(2) : std::nullopt,
                             s.column_text(3), s.column_optional(4), redirects};
        }
    }
    std::vector<Redirect> found;
    for (auto& [id, visit] : visits) {
        if (visit)
            found.push_back(std::move(*visit));
    }
    return found;
}

std::optional<StoppedCrawl> stopped_crawl(LinkDB& catalogue)
{
    Connection& db = catalogue.reading_connection();
    const ReadTransaction read(db);
    if (!has_table(db, "crawls"))
        return std::nullopt;
    StoppedCrawl crawl;
    {
        Statement& s = db.cached(
            "SELECT id, seed, settings, COALESCE(outcome, '') FROM crawls "
            "ORDER BY id DESC LIMIT 1");
        const ResetGuard guard(s);
        if (!s.step())
            return std::nullopt;
        const std::string outcome = s.column_text(3);
        // Only the newest crawl is looked at, so one that ended with any other outcome hides a
        // stopped crawl before it. COALESCE turns a missing outcome into the empty text tested
        // here.
        if (outcome != "stopped" && !outcome.empty())
            return std::nullopt;
        crawl.id = s.column_int(0);
        crawl.seed = s.column_text(1);
        crawl.settings = s.column_text(2);
    }
    {
        Statement& s =
            db.cached("SELECT COUNT(*) FROM links WHERE was_visited = 0 AND was_queued = 1");
        const ResetGuard guard(s);
        if (s.step())
            crawl.waiting = s.column_int(0);
    }
    // A re-check's targets may have been visited by earlier crawls, so the count of unvisited rows
    // above does not cover them.
    if (has_table(db, "recheck_targets")) {
        // The rows a stopped re-check was to fetch again and no crawl since has visited.
        crawl.waiting +=
            static_cast<std::int64_t>(History(catalogue).unfinished_recheck(crawl.id).size());
    }
    // Nothing is left to fetch, so there is nothing to continue, even though the crawl was
    // stopped.
    if (crawl.waiting == 0)
        return std::nullopt;
    return crawl;
}

}  // namespace sitelark
