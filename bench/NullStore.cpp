// A catalogue that costs next to nothing, for the crawl benchmark's limit run only: this file
// replaces catalogue/LinkDB.cpp in crawl_driver_nullstore, so that the same engine crawls with a
// store that keeps its rows in a hash table under the store's lock and never touches a file.
// It keeps what the engine relies on (insert_link true exactly when it created the row; visits
// and counts), and nothing more: the query operations are not available. Every operation of
// LinkDB that the engine calls must be defined here.

#include "catalogue/Connection.h"
#include "catalogue/GroupCommit.h"
#include "catalogue/History.h"
#include "catalogue/LinkDB.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sitelark {
namespace {

struct Row {
    bool internal = false;
    bool visited = false;
    bool ok = false;
    bool error = false;
};

struct Rows {
    std::unordered_set<std::string> urls;
    std::unordered_map<std::string, Row> by_normalized;
};

// One store at a time in the driver.
Rows& rows()
{
    static Rows all;
    return all;
}

// Under the store's lock.
bool insert_row(std::string_view url, std::string_view normalized_url, bool is_internal)
{
    Rows& all = rows();
    if (all.urls.contains(std::string(url)) ||
        all.by_normalized.contains(std::string(normalized_url)))
        return false;
    all.urls.emplace(url);
    all.by_normalized.emplace(normalized_url, Row{is_internal, false, false, false});
    return true;
}

// Under the store's lock.
void visit_row(std::string_view normalized_url, bool ok, std::string_view error_text)
{
    auto found = rows().by_normalized.find(std::string(normalized_url));
    if (found == rows().by_normalized.end())
        return;
    found->second.visited = true;
    found->second.ok = ok;
    found->second.error = !error_text.empty();
}

[[noreturn]] void not_kept(std::string_view what)
{
    throw DatabaseError(SQLITE_ERROR, "the benchmark's null store keeps no " + std::string(what));
}

}  // namespace

class LinkDB::Readers {};

LinkDB::LinkDB(std::string db_path, Access, WaitListener)
    : _db_path(std::move(db_path)),
      _mode(OpenMode::ReadWrite)
{
}

LinkDB::~LinkDB() = default;

bool LinkDB::read_only() const noexcept
{
    return false;
}

void LinkDB::reset()
{
    std::lock_guard guard(_lock);
    rows() = Rows();
}

bool LinkDB::insert_link(std::string_view url, std::string_view normalized_url, std::string_view,
                         std::string_view, std::string_view, std::string_view, std::string_view,
                         std::string_view, std::string_view, std::string_view, bool is_internal,
                         std::int64_t)
{
    std::lock_guard guard(_lock);
    return insert_row(url, normalized_url, is_internal);
}

bool LinkDB::insert_link_queued(std::string_view url, std::string_view normalized_url,
                                std::string_view source_url, std::string_view root_url,
                                std::string_view domain, std::string_view scheme,
                                std::string_view path, std::string_view query,
                                std::string_view fragment, std::string_view link_type,
                                bool is_internal, std::int64_t depth)
{
    return insert_link(url, normalized_url, source_url, root_url, domain, scheme, path, query,
                       fragment, link_type, is_internal, depth);
}

// A transaction's pages under one taking of the lock, as the catalogue's writer holds it.
void LinkDB::store_pages(const std::vector<PageWrite*>& pages)
{
    std::lock_guard guard(_lock);
    for (PageWrite* page : pages) {
        if (page->visit)
            visit_row(page->visit->normalized_url, page->visit->ok, page->visit->error_text);
        page->created.assign(page->links.size(), 0);
        for (std::size_t i = 0; i < page->links.size(); ++i) {
            const NewLink& l = page->links[i];
            page->created[i] = insert_row(l.url, l.normalized_url, l.is_internal) ? 1 : 0;
        }
        page->error = nullptr;
    }
}

std::vector<LinkDB::Found> LinkDB::stored_already(const std::vector<LinkKey>& links) const
{
    if (links.empty())
        return {};  // asked for every page, mostly about nothing: as the catalogue, no lock
    std::lock_guard guard(_lock);
    const Rows& all = rows();
    std::vector<Found> found;
    found.reserve(links.size());
    for (const LinkKey& link : links)
        found.push_back({all.urls.contains(std::string(link.url)) ||
                             all.by_normalized.contains(std::string(link.normalized_url)),
                         0});
    return found;
}

void LinkDB::write(const std::function<void(Connection&)>&)
{
    not_kept("connection");
}

// The crawl history goes to a database in memory that holds its tables and nothing else, so
// that the crawl gets its history id and the engine does all its own work for the history (each
// page's references and anchors). The pages' history writes (PageWrite::also) are not made:
// store_pages does not run them, so they cost nothing, like the rows.
void LinkDB::with_writer(std::string_view, const std::function<void(Connection&)>& body)
{
    static Connection* const history = [] {
        auto* db = new Connection(":memory:");
        db->exec(HISTORY_SCHEMA_SQL);
        return db;
    }();
    std::lock_guard guard(_lock);
    body(*history);
}

void LinkDB::mark_queued(std::string_view) {}

void LinkDB::update_visit(std::string_view normalized_url, bool ok, std::optional<std::int64_t>,
                          std::string_view, std::string_view error_text)
{
    std::lock_guard guard(_lock);
    visit_row(normalized_url, ok, error_text);
}

std::vector<LinkRow> LinkDB::fetch_all() const
{
    not_kept("rows");
}

std::vector<LinkRow> LinkDB::fetch_filtered(std::optional<std::string_view>) const
{
    not_kept("rows");
}

bool LinkDB::empty() const
{
    std::lock_guard guard(_lock);
    return rows().by_normalized.empty();
}

Counts LinkDB::counts() const
{
    std::lock_guard guard(_lock);
    Counts c;
    for (const auto& [url, row] : rows().by_normalized) {
        ++c.total;
        c.visited += row.visited;
        c.internal += row.internal;
        c.external += !row.internal;
        c.ok += row.ok;
        c.errors += row.error;
    }
    return c;
}

Connection& LinkDB::_reader() const
{
    not_kept("reading connection");
}

// The task queue reads back the tasks it left in their rows: the null store has no rows to read,
// so a crawl whose frontier outgrows the queue's memory loses those tasks here.
void LinkDB::with_lookup(const std::function<void(Connection&)>&) const
{
    not_kept("look-up connection");
}

}  // namespace sitelark
