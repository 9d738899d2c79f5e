#include "report/Load.h"

#include "catalogue/Broken.h"
#include "catalogue/HistoryScan.h"
#include "catalogue/LinkDB.h"
#include "report/ReportFile.h"
#include "text/Ascii.h"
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

/// The crawls a report covers, newest first: the chosen one and those it continues, resumed
/// or re-checked.
struct Chain {
    std::vector<std::int64_t> crawls;
    /// How many of `crawls`, from the first, are the chosen crawl and the crawls it resumes: the
    /// run the report's header describes.
    std::size_t run = 0;
    /// Whether that run is a re-check's.
    bool recheck = false;
    /// The place of each crawl in `crawls`: 0 the newest.
    std::unordered_map<std::int64_t, int> age;
};

Chain crawl_chain(HistoryScan& scan, std::optional<std::int64_t> id)
{
    Chain chain;
    if (!scan.tables().crawls) {
        if (id) {
            throw ReportError("No crawl " + std::to_string(*id) +
                              " in the catalogue: it records no crawls");
        }
        return chain;
    }
    if (!id) {
        id = scan.newest_crawl();
    }
    bool in_run = true;
    std::optional<std::int64_t> next = id;
    while (next && chain.crawls.size() < 10000 &&
           std::find(chain.crawls.begin(), chain.crawls.end(), *next) == chain.crawls.end()) {
        const std::optional<CrawlStep> step = scan.step(*next);
        if (!step) {
            if (chain.crawls.empty()) {
                throw ReportError("No crawl " + std::to_string(*next) + " in the catalogue");
            }
            break;
        }
        chain.crawls.push_back(*next);
        if (in_run) {
            ++chain.run;
            in_run = step->kind == "resume";
            chain.recheck = step->kind == "recheck";
        }
        next = step->kind == "resume" || step->kind == "recheck" ? step->continues : std::nullopt;
    }
    for (std::size_t i = 0; i < chain.crawls.size(); ++i) {
        chain.age.emplace(chain.crawls[i], static_cast<int>(i));
    }
    return chain;
}

/// The note of a catalogue without some of the history's tables; nothing when it has them all.
std::optional<std::string> missing_history_note(const HistoryTables& t)
{
    std::string tables;
    for (const auto& [present, name] :
         {std::pair{t.crawls, "crawls"}, std::pair{t.link_refs, "link_refs"},
          std::pair{t.visits, "visits"}, std::pair{t.anchors, "anchors"}}) {
        if (!present) {
            tables += (tables.empty() ? "" : ", ") + std::string(name);
        }
    }
    if (tables.empty()) {
        return std::nullopt;
    }
    return "The catalogue records no crawl history (it has no table " + tables +
           "): each broken link is shown with the page it was first found on, not every page "
           "that links to it, and redirects, anchors and response times are not known.";
}

/// The header of the chain's run: the reported crawl and those it resumes.
void read_header(HistoryScan& scan, const Chain& chain, CrawlHeader& h)
{
    h.pages_fetched = 0;
    std::int64_t seconds = 0;
    bool all_timed = true;
    for (std::size_t i = 0; i < chain.run; ++i) {
        const std::optional<CrawlSummary> c = scan.summary(chain.crawls[i]);
        if (!c) {
            continue;
        }
        h.pages_fetched += c->pages_fetched;
        all_timed = all_timed && c->seconds.has_value();
        seconds += c->seconds.value_or(0);
        h.started = c->started_at;  // the oldest crawl's, as the loop ends
        if (i != 0) {
            continue;
        }
        h.kind = c->kind;
        h.seed = masked(c->seed);
        h.ended = c->ended_at;
        h.outcome = c->outcome;
        const nlohmann::json settings = nlohmann::json::parse(c->settings, nullptr, false, true);
        if (settings.is_object()) {
            for (const auto& [key, value] : settings.items()) {
                h.settings.emplace_back(
                    key, masked(value.is_string() ? value.get<std::string>() : value.dump()));
            }
        }
    }
    if (all_timed && chain.run > 0) {
        h.duration_s = seconds;
    }
}

/// Every link of the catalogue, id ascending, with the index of each id.
struct Links {
    std::vector<Link> list;
    std::unordered_map<std::int64_t, std::size_t> index;

    /// The link of `id`, if the catalogue has it.
    const Link* find(std::int64_t id) const
    {
        const auto found = index.find(id);
        return found == index.end() ? nullptr : &list[found->second];
    }
};

Links read_links(HistoryScan& scan)
{
    Links links;
    scan.for_each_link([&](LinkFacts&& f) {
        Link l;
        l.id = f.id;
        l.url = masked(std::move(f.url));
        l.source_url = masked(std::move(f.source_url));
        l.link_type = std::move(f.link_type);
        l.fragment = std::move(f.fragment);
        l.internal = f.internal;
        l.visited = f.visited;
        l.visit.ok = f.ok;
        l.visit.status = f.status;
        l.visit.error = masked(std::move(f.error));
        links.index.emplace(l.id, links.list.size());
        links.list.push_back(std::move(l));
    });
    return links;
}

/// Lays the chain's visits over the links' own columns, oldest crawl first so the newest wins;
/// a visit of the run's crawls keeps the one it replaces from before them.
void read_visits(HistoryScan& scan, const Chain& chain, Links& links)
{
    for (std::size_t age = chain.crawls.size(); age-- > 0;) {
        scan.for_each_visit(chain.crawls[age], [&](VisitFacts&& v) {
            const auto found = links.index.find(v.link_id);
            if (found == links.index.end()) {
                return;
            }
            Link& l = links.list[found->second];
            if (age < chain.run && l.visit_age >= static_cast<int>(chain.run)) {
                l.before = l.visit;
            }
            l.visit_age = static_cast<int>(age);
            l.parsed = v.parsed;
            l.visited = true;
            l.visit.ok = v.ok;
            l.visit.status = v.status;
            l.visit.error = masked(std::move(v.error));
            l.visit.final_url = masked(std::move(v.final_url));
            l.visit.redirects = v.redirects;
            l.visit.first_status = v.first_status;
            l.visit.ms = v.response_ms;
        });
    }
}

/// Whether what crawl `crawl` recorded of `page` (its references, its fragment targets) is still
/// the page's: no newer crawl of the chain visited it again.
bool is_current(const Chain& chain, std::int64_t crawl, const Link& page)
{
    return page.visit_age < 0 || chain.age.at(crawl) <= page.visit_age;
}

/// References of the chain, per target, without repeats: every reference to a broken link (its
/// linking pages) and, for the anchors, those with a fragment. The others are never shown, and a
/// large site has millions. References have no index by target, so each crawl's are read once,
/// in the order they are stored, and picked here. A page fetched again by a later crawl of the
/// chain links to what it held then.
std::unordered_map<std::int64_t, std::set<Ref>> read_refs(HistoryScan& scan, const Chain& chain,
                                                          const Links& links,
                                                          const LoadOptions& options)
{
    std::unordered_map<std::int64_t, std::set<Ref>> refs;
    if (chain.crawls.empty() || !scan.tables().link_refs) {
        return refs;
    }
    std::unordered_set<std::int64_t> broken;
    for (const Link& l : links.list) {
        if (options.linking_pages && is_broken(l)) {
            broken.insert(l.id);
        }
    }
    if (broken.empty() && !options.anchors) {
        return refs;
    }
    for (const std::int64_t crawl : chain.crawls) {
        scan.for_each_ref(crawl, [&](const RefRow& r) {
            const std::int64_t target = r.target_id();
            if (!broken.contains(target) && !(options.anchors && r.has_fragment())) {
                return;
            }
            const Link* page = links.find(r.page_id());
            if (page && is_current(chain, crawl, *page)) {
                refs[target].insert(Ref{page->id, r.kind(), r.fragment()});
            }
        });
    }
    return refs;
}

/// A broken link as the report lists it, with the pages linking to it when asked.
BrokenLink broken_link(const Link& l, StatusClass c, const Links& links,
                       const std::unordered_map<std::int64_t, std::set<Ref>>& refs,
                       const LoadOptions& options)
{
    BrokenLink b;
    b.url = l.url;
    b.status = c == StatusClass::failed ? std::nullopt : l.visit.status;
    b.reason = c == StatusClass::failed ? l.visit.error : std::string();
    b.internal = l.internal;
    b.redirects = l.visit.redirects;
    b.first_status = l.visit.redirects > 0 ? l.visit.first_status : std::nullopt;
    b.final_url = l.visit.redirects > 0 ? l.visit.final_url : std::string();
    if (!options.linking_pages) {
        return b;
    }
    const auto r = refs.find(l.id);
    if (r != refs.end()) {
        for (const Ref& ref : r->second) {
            if (const Link* page = links.find(ref.page)) {
                b.pages.push_back({page->url, ref.kind, ref.fragment});
            }
        }
    } else if (!l.source_url.empty() && l.link_type != "seed") {
        b.pages.push_back({l.source_url, l.link_type, l.fragment});
    }
    return b;
}

/// The report's lists of links: counts, checked, redirected, slowest, broken and disallowed.
void list_links(const Links& links, const std::unordered_map<std::int64_t, std::set<Ref>>& refs,
                const LoadOptions& options, ReportData& data)
{
    std::vector<std::pair<bool, std::string>> disallowed;  // (external, url)
    CrawlHeader& h = data.crawl;
    for (const Link& l : links.list) {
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
        if (broken) {
            data.broken.push_back(broken_link(l, c, links, refs, options));
        }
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
    return iequals_ascii(fragment, "top");
}

/// References whose fragment the target page does not declare, page, then target, then
/// fragment.
std::vector<MissingAnchor> missing_anchors(
    HistoryScan& scan, const Chain& chain, const Links& links,
    const std::unordered_map<std::int64_t, std::set<Ref>>& refs)
{
    // The targets each page declares, as the crawl that last read it found them.
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> names;
    for (const std::int64_t crawl : chain.crawls) {
        scan.for_each_anchor(crawl, [&](std::int64_t page_id, std::string name) {
            const Link* page = links.find(page_id);
            if (page && is_current(chain, crawl, *page)) {
                names[page_id].insert(std::move(name));
            }
        });
    }
    const bool parsed = scan.tables().visits_parsed;
    std::set<std::tuple<std::string, std::string, std::string>> missing;
    for (const auto& [target, target_refs] : refs) {
        const Link* l = links.find(target);
        if (!l) {
            continue;
        }
        const auto defined = names.find(target);
        // Only a page read as HTML, and answered below 400, declares anything: one that
        // declares no target at all has every fragment missing ("top" aside, as browsers
        // scroll to the top for it). A catalogue that does not record which pages were
        // read knows it of those that declare something.
        const bool read = parsed ? l->parsed : defined != names.end();
        if (!read || !l->visit.ok || !l->visit.status || *l->visit.status >= 400) {
            continue;
        }
        for (const Ref& ref : target_refs) {
            const Link* page = links.find(ref.page);
            if (!ref.fragment.empty() && !is_top(ref.fragment) && page &&
                (defined == names.end() || !defined->second.contains(ref.fragment))) {
                missing.emplace(page->url, l->url, ref.fragment);
            }
        }
    }
    std::vector<MissingAnchor> list;
    for (const auto& [page, target, fragment] : missing) {
        list.push_back({page, target, fragment});
    }
    return list;
}

}  // namespace

ReportData load_report(const LinkDB& catalogue, const LoadOptions& options)
{
    HistoryScan scan(catalogue);
    ReportData data;
    if (auto note = missing_history_note(scan.tables())) {
        data.notes.push_back(std::move(*note));
    }
    const Chain chain = crawl_chain(scan, options.crawl_id);
    read_header(scan, chain, data.crawl);

    Links links = read_links(scan);
    const bool visits = !chain.crawls.empty() && scan.tables().visits;
    if (visits) {
        read_visits(scan, chain, links);
    }
    const auto refs = read_refs(scan, chain, links, options);
    if (chain.crawls.empty()) {
        const Counts c = catalogue.counts();
        data.crawl.pages_fetched = c.visited;
        if (!links.list.empty()) {
            data.crawl.seed = links.list.front().url;
        }
    }
    list_links(links, refs, options, data);
    if (options.anchors && visits && scan.tables().anchors) {
        data.missing_anchors = missing_anchors(scan, chain, links, refs);
    }
    if (chain.recheck && chain.run < chain.crawls.size() && visits) {
        data.changes = changes_of(links.list, chain.run);
    }
    return data;
}

}  // namespace sitelark
