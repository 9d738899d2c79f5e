#include "report/Load.h"

#include "catalogue/Broken.h"
#include "catalogue/Connection.h"
#include "catalogue/LinkDB.h"
#include "report/ReportFile.h"
#include "urls/UserInfo.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace sitelark {

namespace {

struct Visit {
    bool ok = false;
    std::optional<std::int64_t> status;
    std::string error;
    std::string final_url;
    std::int64_t redirects = 0;
    std::optional<std::int64_t> first_status;
    std::optional<std::int64_t> ms;
};

struct Link {
    std::int64_t id = 0;
    std::string url;
    std::string source_url;
    std::string link_type;
    std::string fragment;
    bool internal = false;
    bool visited = false;
    Visit visit;
    /// The place in the chain (0 the newest) of the crawl whose visit `visit` is; -1 when no
    /// crawl of the chain recorded one (the row's own columns then).
    int visit_age = -1;
    /// Whether that visit read the page as HTML.
    bool parsed = false;
    /// The visit before the re-check's, when the re-check fetched the URL again.
    std::optional<Visit> before;
};

struct Ref {
    std::int64_t page = 0;
    std::string kind;
    std::string fragment;

    auto operator<=>(const Ref&) const = default;
};

/// `text` (a URL or a message that may quote one) with every password masked. The crawl stores
/// them masked; a catalogue written before it did, or by another program, may not.
std::string masked(std::string text)
{
    if (text.find('@') == std::string::npos) {
        return text;
    }
    return mask_passwords_in_text(text);
}

bool is_broken(const Link& l)
{
    return is_broken_visit(l.visited, l.visit.ok, l.visit.status, l.visit.error);
}

/// The same for a verdict that a re-check's changes compare.
bool is_broken(const Verdict& v)
{
    const bool answered =
        v.status_class != StatusClass::failed && v.status_class != StatusClass::robots;
    return is_broken_visit(v.status_class != StatusClass::not_checked, answered, v.status,
                           v.status_class == StatusClass::robots ? ROBOTS_REFUSAL : v.error);
}

std::optional<std::int64_t> int_or_null(Statement& s, int column)
{
    if (s.column_text(column).empty()) {
        return std::nullopt;
    }
    return s.column_int(column);
}

bool has_table(Connection& db, const std::string& name)
{
    Statement& s = db.cached("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
    ResetGuard guard(s);
    s.bind_text(1, name);
    return s.step();
}

bool has_column(Connection& db, const std::string& table, const std::string& column)
{
    Statement& s = db.cached("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    ResetGuard guard(s);
    s.bind_text(1, table);
    s.bind_text(2, column);
    return s.step();
}

/// The crawls a report covers, newest first: the chosen one and those it continues, resumed
/// or re-checked. `run` is how many of them, from the first, are the chosen crawl and the crawls
/// it resumes: the run the report's header describes; `recheck` whether that run is a
/// re-check's.
std::vector<std::int64_t> crawl_chain(Connection& db, std::optional<std::int64_t> id,
                                      std::size_t& run, bool& recheck)
{
    run = 0;
    recheck = false;
    bool in_run = true;
    std::vector<std::int64_t> chain;
    if (!id) {
        Statement& s = db.cached("SELECT MAX(id) FROM crawls");
        ResetGuard guard(s);
        if (!s.step() || s.column_text(0).empty()) {
            return chain;
        }
        id = s.column_int(0);
    }
    Statement& s = db.cached("SELECT kind, continues FROM crawls WHERE id = ?1");
    std::optional<std::int64_t> next = id;
    while (next && chain.size() < 10000 &&
           std::find(chain.begin(), chain.end(), *next) == chain.end()) {
        ResetGuard guard(s);
        s.bind_int(1, *next);
        if (!s.step()) {
            if (chain.empty()) {
                throw ReportError("No crawl " + std::to_string(*next) + " in the catalogue");
            }
            break;
        }
        chain.push_back(*next);
        const std::string kind = s.column_text(0);
        if (in_run) {
            ++run;
            in_run = kind == "resume";
            recheck = kind == "recheck";
        }
        next = kind == "resume" || kind == "recheck" ? int_or_null(s, 1) : std::nullopt;
    }
    return chain;
}

/// The header of the run `chain` (newest first): the reported crawl and those it resumes.
void read_header(Connection& db, const std::vector<std::int64_t>& chain, CrawlHeader& h)
{
    Statement& s = db.cached(
        "SELECT kind, seed, settings, started_at, ended_at, outcome, pages_fetched, "
        "CAST(ROUND((julianday(ended_at) - julianday(started_at)) * 86400) AS INTEGER) "
        "FROM crawls WHERE id = ?1");
    h.pages_fetched = 0;
    std::int64_t seconds = 0;
    bool all_timed = true;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        ResetGuard guard(s);
        s.bind_int(1, chain[i]);
        if (!s.step()) {
            continue;
        }
        h.pages_fetched += s.column_int(6);
        const auto d = int_or_null(s, 7);
        all_timed = all_timed && d.has_value();
        seconds += d.value_or(0);
        h.started = s.column_text(3);  // the oldest crawl's, as the loop ends
        if (i != 0) {
            continue;
        }
        h.kind = s.column_text(0);
        h.seed = masked(s.column_text(1));
        h.ended = s.column_text(4);
        h.outcome = s.column_text(5);
        const nlohmann::json settings =
            nlohmann::json::parse(s.column_text(2), nullptr, false, true);
        if (settings.is_object()) {
            for (const auto& [key, value] : settings.items()) {
                h.settings.emplace_back(
                    key, masked(value.is_string() ? value.get<std::string>() : value.dump()));
            }
        }
    }
    if (all_timed && !chain.empty()) {
        h.duration_s = seconds;
    }
}

std::vector<Link> read_links(Connection& db, std::unordered_map<std::int64_t, std::size_t>& index)
{
    std::vector<Link> links;
    Statement& s = db.cached(
        "SELECT id, url, source_url, link_type, fragment, is_internal, was_visited, "
        "visit_ok, status_code, error_text FROM links ORDER BY id");
    ResetGuard guard(s);
    while (s.step()) {
        Link l;
        l.id = s.column_int(0);
        l.url = masked(s.column_text(1));
        l.source_url = masked(s.column_text(2));
        l.link_type = s.column_text(3);
        l.fragment = s.column_text(4);
        l.internal = s.column_int(5) != 0;
        l.visited = s.column_int(6) != 0;
        l.visit.ok = s.column_int(7) != 0;
        l.visit.status = int_or_null(s, 8);
        l.visit.error = masked(s.column_text(9));
        index.emplace(l.id, links.size());
        links.push_back(std::move(l));
    }
    return links;
}

/// Lays the chain's visits over the links' own columns, oldest crawl first so the newest wins;
/// a visit of the first `run` crawls keeps the one it replaces from before them.
void read_visits(Connection& db, const std::vector<std::int64_t>& chain, std::size_t run,
                 std::vector<Link>& links,
                 const std::unordered_map<std::int64_t, std::size_t>& index)
{
    // A catalogue whose visits do not say whether the page was read as HTML: the pages that
    // declare fragment targets were.
    const bool parsed = has_column(db, "visits", "parsed");
    Statement& s =
        db.cached(parsed ? "SELECT link_id, ok, status_code, error_text, final_url, redirects, "
                           "first_status, response_ms, parsed FROM visits WHERE crawl_id = ?1"
                         : "SELECT link_id, ok, status_code, error_text, final_url, redirects, "
                           "first_status, response_ms, 0 FROM visits WHERE crawl_id = ?1");
    for (std::size_t age = chain.size(); age-- > 0;) {
        ResetGuard guard(s);
        s.bind_int(1, chain[age]);
        while (s.step()) {
            const auto found = index.find(s.column_int(0));
            if (found == index.end()) {
                continue;
            }
            Link& l = links[found->second];
            if (age < run && l.visit_age >= static_cast<int>(run)) {
                l.before = l.visit;
            }
            l.visit_age = static_cast<int>(age);
            l.parsed = s.column_int(8) != 0;
            l.visited = true;
            l.visit.ok = s.column_int(1) != 0;
            l.visit.status = int_or_null(s, 2);
            l.visit.error = masked(s.column_text(3));
            l.visit.final_url = masked(s.column_text(4));
            l.visit.redirects = s.column_int(5);
            l.visit.first_status = int_or_null(s, 6);
            l.visit.ms = int_or_null(s, 7);
        }
    }
}

/// The verdict of a link's visit.
Verdict verdict_of(bool visited, const Visit& v)
{
    const StatusClass c = status_class(visited, v.ok, v.status, v.error);
    return {c, c == StatusClass::failed || c == StatusClass::robots ? std::nullopt : v.status,
            c == StatusClass::failed ? v.error : std::string()};
}

/// What the re-check of the first `run` crawls changed: every link visited in them, against
/// its visit before them.
RecheckChanges changes_of(const std::vector<Link>& links, std::size_t run)
{
    RecheckChanges changes;
    for (const Link& l : links) {
        if (l.visit_age < 0 || l.visit_age >= static_cast<int>(run)) {
            continue;
        }
        Change change{l.url,
                      l.internal,
                      {},
                      verdict_of(true, l.visit),
                      l.link_type == "seed" ? std::string() : l.source_url};
        const bool broken = is_broken(change.after);
        if (!l.before) {
            if (broken) {
                changes.newly_broken.push_back(change);
            }
            changes.new_links.push_back(std::move(change));
            continue;
        }
        ++changes.fetched_again;
        change.before = verdict_of(true, *l.before);
        if (change.before == change.after) {
            continue;
        }
        const bool was_broken = is_broken(change.before);
        (was_broken == broken ? changes.changed
         : broken             ? changes.newly_broken
                              : changes.fixed)
            .push_back(std::move(change));
    }
    for (auto* list :
         {&changes.fixed, &changes.newly_broken, &changes.changed, &changes.new_links}) {
        std::stable_sort(list->begin(), list->end(), [](const Change& a, const Change& b) {
            return std::tie(b.internal, a.url) < std::tie(a.internal, b.url);
        });
    }
    return changes;
}

bool is_top(const std::string& fragment)
{
    return fragment.size() == 3 && (fragment[0] | 0x20) == 't' && (fragment[1] | 0x20) == 'o' &&
           (fragment[2] | 0x20) == 'p';
}

}  // namespace

ReportData load_report(const LinkDB& catalogue, const LoadOptions& options)
{
    Connection& db = catalogue.reading_connection();
    ReportData data;
    // One read transaction, so that a crawl running meanwhile cannot show half its changes.
    db.exec("BEGIN");
    struct End {
        Connection& db;
        ~End() { db.rollback(); }
    } end{db};

    std::vector<std::string> absent;
    for (const char* table : {"crawls", "link_refs", "visits", "anchors"}) {
        if (!has_table(db, table)) {
            absent.emplace_back(table);
        }
    }
    if (!absent.empty()) {
        std::string tables;
        for (const std::string& t : absent) {
            tables += (tables.empty() ? "" : ", ") + t;
        }
        data.notes.push_back(
            "The catalogue records no crawl history (it has no table " + tables +
            "): each broken link is shown with the page it was first found on, not every page "
            "that links to it, and redirects, anchors and response times are not known.");
    }

    std::vector<std::int64_t> chain;
    std::size_t run = 0;
    bool recheck = false;
    if (has_table(db, "crawls")) {
        chain = crawl_chain(db, options.crawl_id, run, recheck);
    } else if (options.crawl_id) {
        throw ReportError("No crawl " + std::to_string(*options.crawl_id) +
                          " in the catalogue: it records no crawls");
    }
    if (!chain.empty()) {
        read_header(
            db, std::vector<std::int64_t>(chain.begin(), chain.begin() + static_cast<long>(run)),
            data.crawl);
    }
    // The age of each crawl of the chain: 0 the newest.
    std::unordered_map<std::int64_t, int> age;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        age.emplace(chain[i], static_cast<int>(i));
    }

    std::unordered_map<std::int64_t, std::size_t> index;
    std::vector<Link> links = read_links(db, index);
    const bool visits = !chain.empty() && has_table(db, "visits");
    if (visits) {
        read_visits(db, chain, run, links, index);
    }
    /// Whether what crawl `crawl` recorded of page `page` (its references, its fragment
    /// targets) is still the page's: no newer crawl of the chain visited it again.
    const auto current = [&](std::int64_t crawl, std::size_t page) {
        return links[page].visit_age < 0 || age.at(crawl) <= links[page].visit_age;
    };

    // References of the chain, per target, without repeats: every reference to a broken link
    // (its linking pages) and, for the anchors, those with a fragment. The others are never
    // shown, and a large site has millions. References have no index by target, so each crawl's
    // are read once, in the order they are stored, and picked here. A page fetched again by a
    // later crawl of the chain links to what it held then.
    std::unordered_map<std::int64_t, std::set<Ref>> refs;
    if (!chain.empty() && has_table(db, "link_refs")) {
        std::unordered_set<std::int64_t> broken;
        for (const Link& l : links) {
            if (options.linking_pages && is_broken(l)) {
                broken.insert(l.id);
            }
        }
        if (!broken.empty() || options.anchors) {
            Statement& s = db.cached(
                "SELECT page_id, target_id, kind, fragment, fragment <> '' FROM link_refs "
                "WHERE crawl_id = ?1");
            for (const std::int64_t id : chain) {
                const ResetGuard guard(s);
                s.bind_int(1, id);
                while (s.step()) {
                    const std::int64_t target = s.column_int(1);
                    if (!broken.contains(target) && !(options.anchors && s.column_int(4) != 0)) {
                        continue;
                    }
                    const std::int64_t page = s.column_int(0);
                    const auto p = index.find(page);
                    if (p != index.end() && current(id, p->second)) {
                        refs[target].insert(Ref{page, s.column_text(2), s.column_text(3)});
                    }
                }
            }
        }
    }

    std::vector<std::pair<bool, std::string>> disallowed;  // (external, url)
    CrawlHeader& h = data.crawl;
    if (chain.empty()) {
        const Counts c = catalogue.counts();
        h.pages_fetched = c.visited;
        if (!links.empty()) {
            h.seed = links.front().url;
        }
    }
    for (const Link& l : links) {
        ++h.total;
        ++(l.internal ? h.internal : h.external);
        const StatusClass c = status_class(l.visited, l.visit.ok, l.visit.status, l.visit.error);
        ++data.counts.of(c);
        if (!l.visited) {
            continue;
        }
        if (c == StatusClass::robots) {
            disallowed.emplace_back(!l.internal, l.url);
        }
        const bool broken = is_broken(l);
        data.checked.push_back({l.url, c, l.visit.status, l.visit.error, broken, l.visit.ms});
        if (l.visit.redirects > 0 || c == StatusClass::s3xx) {
            data.redirected.push_back(
                {l.url, l.visit.final_url, l.visit.redirects, l.visit.status});
        }
        if (l.visit.ms && l.internal) {
            data.slowest.push_back({l.url, *l.visit.ms});
        }
        if (!broken) {
            continue;
        }
        BrokenLink b;
        b.url = l.url;
        b.status = c == StatusClass::failed ? std::nullopt : l.visit.status;
        b.reason = c == StatusClass::failed ? l.visit.error : std::string();
        b.internal = l.internal;
        b.redirects = l.visit.redirects;
        b.first_status = l.visit.redirects > 0 ? l.visit.first_status : std::nullopt;
        b.final_url = l.visit.redirects > 0 ? l.visit.final_url : std::string();
        const auto r = refs.find(l.id);
        if (!options.linking_pages) {
            // not asked for
        } else if (r != refs.end()) {
            for (const Ref& ref : r->second) {
                const auto page = index.find(ref.page);
                if (page != index.end()) {
                    b.pages.push_back({links[page->second].url, ref.kind, ref.fragment});
                }
            }
        } else if (!l.source_url.empty() && l.link_type != "seed") {
            b.pages.push_back({l.source_url, l.link_type, l.fragment});
        }
        data.broken.push_back(std::move(b));
    }
    std::stable_sort(data.broken.begin(), data.broken.end(),
                     [](const BrokenLink& a, const BrokenLink& b) {
                         return std::tie(b.internal, a.url) < std::tie(a.internal, b.url);
                     });
    std::sort(disallowed.begin(), disallowed.end());
    for (auto& [external, url] : disallowed) {
        data.disallowed.push_back(std::move(url));
    }
    const std::size_t slow = std::min(options.slowest, data.slowest.size());
    std::partial_sort(data.slowest.begin(), data.slowest.begin() + static_cast<long>(slow),
                      data.slowest.end(), [](const SlowPage& a, const SlowPage& b) {
                          return std::tie(b.ms, a.url) < std::tie(a.ms, b.url);
                      });
    data.slowest.resize(slow);

    if (options.anchors && visits && has_table(db, "anchors")) {
        // The targets each page declares, as the crawl that last read it found them.
        std::unordered_map<std::int64_t, std::unordered_set<std::string>> names;
        Statement& s = db.cached("SELECT page_id, name FROM anchors WHERE crawl_id = ?1");
        const bool parsed = has_column(db, "visits", "parsed");
        for (const std::int64_t id : chain) {
            ResetGuard guard(s);
            s.bind_int(1, id);
            while (s.step()) {
                const std::int64_t page = s.column_int(0);
                const auto p = index.find(page);
                if (p != index.end() && current(id, p->second)) {
                    names[page].insert(s.column_text(1));
                }
            }
        }
        std::set<std::tuple<std::string, std::string, std::string>> missing;
        for (const auto& [target, target_refs] : refs) {
            const auto t = index.find(target);
            if (t == index.end()) {
                continue;
            }
            const Link& l = links[t->second];
            const auto defined = names.find(target);
            // Only a page read as HTML, and answered below 400, declares anything: one that
            // declares no target at all has every fragment missing ("top" aside, as browsers
            // scroll to the top for it). A catalogue that does not record which pages were
            // read knows it of those that declare something.
            const bool read = parsed ? l.parsed : defined != names.end();
            if (!read || !l.visit.ok || !l.visit.status || *l.visit.status >= 400) {
                continue;
            }
            for (const Ref& ref : target_refs) {
                const auto page = index.find(ref.page);
                if (!ref.fragment.empty() && !is_top(ref.fragment) && page != index.end() &&
                    (defined == names.end() || !defined->second.contains(ref.fragment))) {
                    missing.emplace(links[page->second].url, l.url, ref.fragment);
                }
            }
        }
        for (const auto& [page, target, fragment] : missing) {
            data.missing_anchors.push_back({page, target, fragment});
        }
    }
    if (recheck && run < chain.size() && visits) {
        data.changes = changes_of(links, run);
    }
    return data;
}

}  // namespace sitelark
