// The page store: every write of links and visits goes through store_pages, in the shared
// transaction of GroupCommit.

#include "catalogue/Connection.h"
#include "catalogue/GroupCommit.h"
#include "catalogue/LinkDB.h"
#include "catalogue/PageStore.h"

#include <unordered_map>
#include <utility>

namespace sitelark {

namespace {

constexpr const char* INSERT_SQL =
    "INSERT OR IGNORE INTO links (url, normalized_url, source_url, root_url, domain, scheme, "
    "path, query, fragment, link_type, is_internal, depth, was_queued) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
constexpr const char* MARK_QUEUED_SQL = "UPDATE links SET was_queued = 1 WHERE normalized_url = ?1";
constexpr const char* UPDATE_VISIT_SQL =
    "UPDATE links SET was_visited = 1, visit_ok = ?2, status_code = ?3, content_type = ?4, "
    "error_text = ?5, visited_at = CURRENT_TIMESTAMP WHERE normalized_url = ?1";
constexpr const char* UPDATE_VISIT_BY_ID_SQL =
    "UPDATE links SET was_visited = 1, visit_ok = ?2, status_code = ?3, content_type = ?4, "
    "error_text = ?5, visited_at = CURRENT_TIMESTAMP WHERE id = ?1";

bool write_link(Connection& db, const LinkDB::NewLink& link)
{
    Statement& stmt = db.cached(INSERT_SQL);
    const ResetGuard reset(stmt);
    stmt.bind_view(1, link.url);
    stmt.bind_view(2, link.normalized_url);
    stmt.bind_view(3, link.source_url);
    stmt.bind_view(4, link.root_url);
    stmt.bind_view(5, link.domain);
    stmt.bind_view(6, link.scheme);
    stmt.bind_view(7, link.path);
    stmt.bind_view(8, link.query);
    stmt.bind_view(9, link.fragment);
    stmt.bind_view(10, link.link_type);
    stmt.bind_int(11, link.is_internal ? 1 : 0);
    stmt.bind_int(12, link.depth);
    stmt.bind_int(13, link.queued ? 1 : 0);
    stmt.run();
    return db.changes() > 0;
}

void write_visit(Connection& db, const LinkDB::Visit& visit)
{
    // By id, a look-up of the row's own key; by URL, one of the URL index first.
    Statement& stmt = db.cached(visit.link_id != 0 ? UPDATE_VISIT_BY_ID_SQL : UPDATE_VISIT_SQL);
    const ResetGuard reset(stmt);
    if (visit.link_id != 0)
        stmt.bind_int(1, visit.link_id);
    else
        stmt.bind_view(1, visit.normalized_url);
    stmt.bind_int(2, visit.ok ? 1 : 0);
    if (visit.status_code)
        stmt.bind_int(3, *visit.status_code);
    else
        stmt.bind_null(3);
    stmt.bind_view(4, visit.content_type);
    stmt.bind_view(5, visit.error_text);
    stmt.run();
}

// One crawled page's writes. With `stepwise`, each write is made under a savepoint of its own and
// the first that fails ends the page, leaving the writes before it in place, as if each had been
// committed alone; its error is thrown.
void write_page(Connection& db, LinkDB::PageWrite& page, bool stepwise)
{
    const auto step = [&](auto&& write) {
        if (!stepwise) {
            write();
            return;
        }
        db.cached("SAVEPOINT write").run();
        try {
            write();
        } catch (const DatabaseError&) {
            if (db.in_transaction()) {
                db.cached("ROLLBACK TO write").run();
                db.cached("RELEASE write").run();
            }
            throw;
        }
        db.cached("RELEASE write").run();
    };
    if (page.visit)
        step([&] { write_visit(db, *page.visit); });
    for (std::size_t i = 0; i < page.links.size(); ++i)
        step([&] {
            if (write_link(db, page.links[i]))
                page.created[i] = db.last_insert_rowid();
        });
    if (page.also)
        step([&] { page.also(db); });
}

// Gives a page's write its created_row for as long as this lives: while the page is written.
class CreatedRows {
public:
    CreatedRows(LinkDB::PageWrite& page, std::function<std::int64_t(std::string_view)> rows)
        : _page(page)
    {
        _page.created_row = std::move(rows);
    }
    ~CreatedRows() { _page.created_row = nullptr; }
    CreatedRows(const CreatedRows&) = delete;
    CreatedRows& operator=(const CreatedRows&) = delete;

private:
    LinkDB::PageWrite& _page;
};

// Writes pages in one shared transaction, each page a unit of it: one that fails is undone
// alone (the transaction is made again without it), which costs nothing while none fails. A
// savepoint for each page would copy every page of the file it changes into a statement journal.
class SharedTransaction {
public:
    explicit SharedTransaction(const std::vector<LinkDB::PageWrite*>& pages)
        : _pages(pages),
          _failed_inside(pages.size(), 0)
    {
        for (std::size_t p = 0; p < pages.size(); ++p)
            for (std::size_t i = 0; i < pages[p]->links.size(); ++i)
                _places.try_emplace(pages[p]->links[i].normalized_url, p, i);
    }

    // Runs the transaction; sets each page's error and created rows.
    void run(GroupCommit& group)
    {
        std::vector<GroupCommit::Unit> units;
        units.reserve(_pages.size());
        for (std::size_t p = 0; p < _pages.size(); ++p)
            units.emplace_back([this, p](Connection& db) { _write(db, p); });
        std::vector<const GroupCommit::Unit*> handed;
        handed.reserve(units.size());
        for (const GroupCommit::Unit& unit : units)
            handed.push_back(&unit);
        const std::vector<std::exception_ptr> errors = group.run_all(handed);
        for (std::size_t p = 0; p < _pages.size(); ++p) {
            _pages[p]->error = errors[p];
            if (errors[p])
                _pages[p]->created.assign(_pages[p]->links.size(), 0);
        }
    }

    // Whether page `p` failed on a write of its own, rather than the transaction failing to
    // begin or commit (when nothing of it was stored).
    bool failed_inside(std::size_t p) const { return _failed_inside[p] != 0; }

private:
    void _write(Connection& db, std::size_t p)
    {
        LinkDB::PageWrite& page = *_pages[p];
        _failed_inside[p] = 0;
        page.created.assign(page.links.size(), 0);
        const CreatedRows rows(page, [this, p](std::string_view url) { return _created(p, url); });
        try {
            write_page(db, page, false);
        } catch (...) {
            _failed_inside[p] = 1;
            throw;
        }
    }

    // The units run in order, each attempt of the transaction running again every unit not left
    // out, so a page before `p` that was not left out has written its links in this attempt.
    std::int64_t _created(std::size_t p, std::string_view normalized_url) const
    {
        const auto place = _places.find(normalized_url);
        if (place == _places.end())
            return 0;
        const auto [q, i] = place->second;
        if (q > p || _failed_inside[q])
            return 0;
        return _pages[q]->created[i];
    }

    const std::vector<LinkDB::PageWrite*>& _pages;
    std::vector<char> _failed_inside;
    // Where each link of the pages is written: its page and place, by normalized URL (the
    // first, when two pages write the same).
    std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>> _places;
};

// Writes a page that failed in a shared transaction again write by write, so that what comes
// before the failing one is kept; the page's own rows are the only ones it may refer to by id.
void store_alone(GroupCommit& group, LinkDB::PageWrite& page)
{
    try {
        group.run([&](Connection& db) {
            page.error = nullptr;
            page.created.assign(page.links.size(), 0);
            const CreatedRows rows(page, [&](std::string_view url) {
                for (std::size_t i = 0; i < page.links.size(); ++i)
                    if (page.links[i].normalized_url == url)
                        return page.created[i];
                return std::int64_t{0};
            });
            try {
                write_page(db, page, true);
            } catch (const DatabaseError&) {
                if (!db.in_transaction())
                    throw;  // the failure ended the transaction: nothing can be kept
                page.error = std::current_exception();
            }
        });
    } catch (const DatabaseError&) {
        page.error = std::current_exception();
        page.created.assign(page.links.size(), 0);
    }
}

}  // namespace

void LinkDB::store_pages(const std::vector<PageWrite*>& pages)
{
    if (_diverted) {
        _diverted->store_pages(pages);
        return;
    }
    if (pages.empty())
        return;
    _require_writable("record a visit");
    SharedTransaction together(pages);
    together.run(*_group);
    for (std::size_t p = 0; p < pages.size(); ++p)
        if (pages[p]->error && together.failed_inside(p))
            store_alone(*_group, *pages[p]);
}

bool LinkDB::insert_link(std::string_view url, std::string_view normalized_url,
                         std::string_view source_url, std::string_view root_url,
                         std::string_view domain, std::string_view scheme, std::string_view path,
                         std::string_view query, std::string_view fragment,
                         std::string_view link_type, bool is_internal, std::int64_t depth)
{
    return _insert({url, normalized_url, source_url, root_url, domain, scheme, path, query,
                    fragment, link_type, is_internal, depth, false});
}

bool LinkDB::insert_link_queued(NewLink link)
{
    link.queued = true;
    return _insert(link);
}

bool LinkDB::_insert(const NewLink& link)
{
    _require_writable("store a link");
    // Most links a crawl meets are stored already. A look-up connection sees every committed
    // row without the write lock (WAL readers run beside the writer); its snapshot is taken
    // during this call, so a row it finds was stored then and the insert would have been
    // ignored. A row it misses may have been committed since: the insert decides, under the
    // lock.
    if (stored_already({{link.url, link.normalized_url}}).front().stored)
        return false;
    PageWrite page;
    page.links.push_back(link);
    store_pages({&page});
    if (page.error)
        std::rethrow_exception(page.error);
    return page.created.front() != 0;
}

void LinkDB::mark_queued(std::string_view normalized_url)
{
    _require_writable("mark a link queued");
    _group->run([&](Connection& db) {
        Statement& stmt = db.cached(MARK_QUEUED_SQL);
        stmt.bind_text(1, normalized_url);
        stmt.run();
    });
}

void LinkDB::update_visit(std::string_view normalized_url, bool ok,
                          std::optional<std::int64_t> status_code, std::string_view content_type,
                          std::string_view error_text)
{
    const Visit visit{normalized_url, ok, status_code, content_type, error_text};
    PageWrite page;
    page.visit = &visit;
    store_pages({&page});
    if (page.error)
        std::rethrow_exception(page.error);
}

}  // namespace sitelark
