#pragma once

#include "base/Error.h"
#include "catalogue/History.h"
#include "crawler/CrawlOptions.h"
#include "crawler/CrawlTask.h"
#include "crawler/CrawlTimer.h"
#include "crawler/HttpClient.h"
#include "crawler/MemoryBudget.h"
#include "crawler/PageWriter.h"
#include "crawler/Politeness.h"
#include "crawler/SeenLinks.h"
#include "crawler/TaskQueue.h"
#include "crawler/UrlScope.h"
#include "urls/HtmlLinks.h"
#include "urls/UrlRules.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sitelark {

class LinkDB;

/// A crawl that cannot start, e.g. "Invalid root URL".
class CrawlError : public Error {
public:
    using Error::Error;
};

/// Memory set aside for the large buffers of pages in progress.
inline constexpr std::size_t BODY_MEMORY = std::size_t{192} << 20;
inline constexpr std::size_t PARSE_MEMORY = std::size_t{448} << 20;
/// Of PARSE_MEMORY, what parses may hold together; a page that needs more parses alone.
inline constexpr std::size_t PARSE_MEMORY_SHARED = std::size_t{96} << 20;
/// The most links (link-bearing attributes, repeated ones included) one page may hand the crawl;
/// a page with more is refused, its visit recorded as failed, as a page beyond the parse memory
/// is. What the crawl keeps for a link until its page is stored (its URLs, row, reference and
/// claim) costs about a kilobyte.
inline constexpr std::size_t MAX_PAGE_LINKS = 100'000;
/// The links of the pages between their parse and the commit that stores them, over all workers
/// and the writer's queue: a worker waits before it parses a page that may hold more. Before the
/// parse a page leases as many links and anchors as its size could hold (at most the whole
/// budget), after it what it holds.
inline constexpr std::size_t LINKS_IN_PROGRESS = 2 * MAX_PAGE_LINKS;

/// The budgets that bound the memory of pages in progress: `bodies` counts response bodies and
/// the text made from them (twice each body), `parsing` the parsers' memory, each page
/// leasing the scan's bound (scan_memory) before the scan and the tree parser's whole bound
/// (html_parse_memory) only when the scan hands it on, and `links` (in links, not bytes) the links
/// a page may hold, from before its parse until it is stored. Separate budgets, so that a worker
/// waiting for one holds nothing that those ahead of it wait for: bodies are leased first, then
/// links, then parser memory, and a page holding links is stored without waiting for more.
struct PageMemory {
    std::shared_ptr<MemoryBudget> bodies;
    std::shared_ptr<MemoryBudget> parsing;
    std::shared_ptr<MemoryBudget> links;

    /// Budgets of the given sizes; at most `parses_at_once` parses hold parser memory at once,
    /// and together at most `parse_shared` bytes of it (a parse that needs more runs alone).
    /// Pages in progress hold at most `links_at_once` links (at least MAX_PAGE_LINKS).
    static PageMemory of(std::size_t body_bytes, std::size_t parse_bytes,
                         std::size_t parses_at_once = std::numeric_limits<std::size_t>::max(),
                         std::size_t parse_shared = std::numeric_limits<std::size_t>::max(),
                         std::size_t links_at_once = LINKS_IN_PROGRESS);
    /// The process's budgets (BODY_MEMORY and PARSE_MEMORY, PARSE_MEMORY_SHARED of it for
    /// parses together, LINKS_IN_PROGRESS links, with two parses at once for each
    /// processor: parsing is work for a processor, so more parses at once gain no speed and
    /// only hold their memory longer), shared by every crawl: the workers
    /// of a stopped crawl may still finish a page while the next crawl runs, and both count
    /// against the one memory of the process. Thread-safe.
    static PageMemory process();
};

/// One crawl: catalogues the seed, then worker threads named "Spider-{n}" fetch queued tasks,
/// record each visit in the catalogue and catalogue and queue the new links of HTML-like pages
/// down to `max_depth`. The catalogue is the set of seen links: a link is queued only when its
/// insertion created a row.
///
/// Writes: a worker hands each page (its visit, the links new to this crawl, its history) to
/// the crawl's writer thread ("Spider-writer", PageWriter) and takes the next task without
/// waiting. The writer stores the pages waiting in one transaction, then queues and logs the
/// links whose rows it created and reports the page's task done, so a link is queued only once
/// its row is committed, and join returns only after every page fetched was stored. Each link
/// is claimed by the first worker that meets it (SeenLinks), so the catalogue is asked about a
/// link once per crawl, outside the write lock.
///
/// Passwords: a URL enters the crawl (the seed, each link of a page) with the password in its
/// user information masked, so the catalogue, the log and everything shown hold the mask. The
/// real user information stays in memory for this crawl only, per scheme and masked network
/// location as first met, and is sent with requests to exactly that scheme, host and port.
///
/// Threads: the constructor, start and join on one thread (the crawl thread); stop from any
/// thread at any time; ui_callback is called from the crawl thread, the workers, the writer and
/// the thread that calls stop, so it must be thread-safe, and it and the LinkDB must outlive the
/// engine. Memory: bodies, parses and the links of pages in progress of all workers count
/// against `memory` (by default the process's budgets); a worker waits for its share, and a page
/// whose parse could never fit, or with more than MAX_PAGE_LINKS links, is refused. Nothing else
/// grows with the crawl: the queue holds at most TaskQueue::HELD tasks in memory (the others wait
/// in their rows) and the claims at most CrawlOptions::claims_memory and a filter of fixed size.
/// Lifetime: stop aborts the transfers and parses in flight, so a stopped crawl's workers end and
/// give back their connections within about a second; join waits at most 0.2 s for each worker; a
/// worker still busy then finishes on its own, and the destructor joins it, so no worker outlives
/// the engine. Destroy the engine only while no other thread is inside start or join (for instance
/// once the crawl thread's join returned).
class SpiderEngine {
public:
    using UiCallback = std::function<void(const std::string&)>;

    /// Sets the fields, masking the seed's password; no input or output, nothing thrown but
    /// std::bad_alloc.
    SpiderEngine(LinkDB& db, std::string root_url, bool follow_external, int worker_count = 10,
                 int max_depth = 25, UiCallback ui_callback = {},
                 PageMemory memory = PageMemory::process());
    /// The same, with every setting of the crawl in `options`.
    SpiderEngine(LinkDB& db, std::string root_url, CrawlOptions options,
                 UiCallback ui_callback = {}, PageMemory memory = PageMemory::process());
    /// Stops the crawl, aborts transfers still in flight and joins every worker.
    ~SpiderEngine();
    SpiderEngine(const SpiderEngine&) = delete;
    SpiderEngine& operator=(const SpiderEngine&) = delete;

    /// Hands `message` to ui_callback when one is set, with the password of every URL in it
    /// masked (mask_passwords_in_text); an exception from it is swallowed.
    void log(const std::string& message) const noexcept;

    /// Catalogues one link unless an exclude pattern matches it and, when it is new and to be
    /// fetched (internal, or external links are checked or followed, and in the include
    /// patterns; else only when external links are checked), marks it queued, queues it and
    /// logs "[queue] {url}". Once max_urls rows were created, logs why and stops the crawl
    /// instead. Throws DatabaseError.
    void enqueue(const std::string& url, const std::string& normalized_url,
                 const std::string& source_url, std::string_view link_type, int depth);

    /// Opens the HTTP client, catalogues and queues the seed, starts the workers and the time
    /// limit; returns without waiting. Throws CrawlError("Invalid root URL"), CrawlError naming
    /// a pattern RE2 refuses or CrawlError(USER_AGENT_REFUSED) for a User-Agent with a line
    /// break or NUL byte (before anything is catalogued), HttpError or DatabaseError.
    void start();

    /// As start, for a crawl of kind "resume" that continues the newest recorded crawl: queues
    /// the seed when it is not catalogued yet and every row left queued and unvisited, with its
    /// stored depth, and, when that crawl is a re-check (or a resume of one), the rows the
    /// re-check was to fetch again and has not; then goes on as a crawl does. Nothing else
    /// visited is fetched again. Throws as start does.
    void resume();

    /// As start, for a crawl of kind "recheck" that fetches again the catalogued rows of
    /// `normalized_urls` (others are ignored; the rows are recorded as the re-check's, for a
    /// resume): each visit is recorded as a crawl's is, and so are the references and fragment
    /// targets of the pages fetched; links they name that are new to the catalogue are
    /// catalogued, fetched and followed as a crawl's are. Throws HttpError or DatabaseError.
    void recheck(const std::vector<std::string>& normalized_urls);

    /// The id of this crawl's row in the crawl history: 0 before start, and when no row could
    /// be written (a read-only catalogue).
    std::int64_t crawl_id() const noexcept { return _crawl_id; }

    /// Sets the stop flag, aborts the requests and parses in flight (their rows stay queued and
    /// unvisited) and logs "[stop] requested"; any thread, any time, repeatedly.
    void stop();

    /// Blocks until no task is unfinished (or the crawl was stopped), then sets the stop flag,
    /// waits at most 0.2 s for each worker and closes the HTTP client. Crawl thread only.
    void join();

    /// The loop of one worker thread: takes tasks until the stop flag is set, fetching them
    /// through one HTTP handle of its own, opened at its first request.
    void worker();

    /// Fetches and handles one task through an HTTP handle opened for this call; every failure
    /// is recorded on its row and logged, nothing is thrown. Running out of file descriptors is
    /// no failure of the page: it is logged and the row stays queued and unvisited. Worker
    /// threads (or the crawl thread after start).
    void process_task(const CrawlTask& task);

    /// The seed as given, its password masked.
    const std::string& root_url() const noexcept { return _root_url; }
    /// The seed's network location folded to lower case ("" when the seed cannot be split).
    const std::string& root_domain() const noexcept { return _root_domain; }
    /// Whether links to other network locations are catalogued and followed.
    bool follow_external() const noexcept { return _follow_external; }
    /// The crawl's settings, with workers at least 1.
    const CrawlOptions& options() const noexcept { return _options; }
    /// The number of workers: at least 1.
    int worker_count() const noexcept { return _worker_count; }
    /// The deepest link depth catalogued, as given.
    int max_depth() const noexcept { return _max_depth; }
    /// Whether the stop flag is set.
    bool stop_requested() const noexcept { return _stop_event.load(); }
    /// The task queue (for inspection).
    const TaskQueue& queue() const noexcept { return _q; }

    /// A budget of the options that ended the crawl before it ran out of links.
    enum class CutShort { no, time_limit, url_budget };
    /// Which budget ended the crawl early, if one did; any thread.
    CutShort cut_short() const noexcept { return _cut_short.load(); }
    /// SQLite's message for the first page that could not be written to the catalogue, ""
    /// while every write succeeded; the crawl's row then ends as "failed" with it. Any thread.
    std::string catalogue_failure() const;

private:
    /// Opens the HTTP client.
    void _open_session();
    /// Opens the HTTP client and returns the seed, normalized, its password masked and its
    /// login kept. Throws CrawlError("Invalid root URL") and what _open_session throws.
    NormalizedUrl _open_with_seed();
    /// Adds the crawl's row to the history; a failure is logged and leaves crawl_id 0.
    void _begin_crawl(std::string_view kind, std::optional<std::int64_t> continues);
    /// Records that the crawl ended; a failure is logged.
    void _end_crawl(std::string_view outcome, std::string_view error_text) noexcept;
    /// Starts the worker threads.
    void _start_workers();
    /// Runs `body` (the part of a start that may fail); a failure ends the crawl's row as
    /// "failed" with its message and goes on.
    template <typename Body>
    void _starting(Body&& body);
    /// A crawled page's writes and what the crawl does once they are stored (see the .cpp).
    struct PageDone;
    /// A link met on a page (or the seed), with its place (internal or not) decided and its
    /// row's id when the crawl knows it.
    struct FoundLink {
        std::string_view url;
        std::string_view normalized_url;
        std::string_view link_type;
        bool internal = false;
    };
    /// Hands `page` to the writer with the links of `found` that are new: each is catalogued,
    /// queued and logged as enqueue says once its row is stored, and the URL budget may end the
    /// crawl. Links deeper than the deepest depth are left out. A link is new when this crawl
    /// has not met it and the catalogue holds no row of it; the write decides at last (a row
    /// it did not create is not queued). With `now`, the page is stored before this returns and
    /// a failure is thrown (DatabaseError); else the writer stores it in the background.
    void _submit(std::unique_ptr<PageDone> page, const std::vector<FoundLink>& found, bool now);
    /// Marks the references of `page` whose target no row can hold when it is stored, to be
    /// left out. For a catalogue that was empty when the crawl began; needs the claim lock.
    void _mark_rowless_references(PageDone& page);
    /// Leaves out the marked references of `page` and gives those whose target rows were
    /// stored since it was handed in their ids, on the writer's thread before the page's
    /// transaction.
    void _resolve_references(PageDone& page) noexcept;
    /// What is done once `page` was stored, on the writer's thread (or the submitting one).
    void _page_stored(PageDone& page) noexcept;
    /// Records a visit without links: its row and, when given, its details in the history.
    /// Returns true (the writer then finishes the task when `from_queue`).
    bool _store_visit(const CrawlTask& task, bool from_queue, bool ok,
                      std::optional<std::int64_t> status, std::string content_type,
                      std::string error_text, std::optional<VisitDetails> details);

    struct Worker {
        std::thread thread;
        std::future<void> done;
    };

    /// The HTTP handle that fetches go through, opened from its own reference to the crawl's
    /// client at the first request: a worker keeps one, with its connection, until it ends (a
    /// worker that never fetches opens none); process_task opens one for its single call. One
    /// thread at a time.
    struct WorkerHandle {
        std::shared_ptr<HttpClient> session;
        std::unique_ptr<HttpClient::Handle> handle;

        /// The handle, opened at the first call. Throws HttpError.
        HttpClient::Handle& open();
    };

    void _run_worker(int number, std::shared_ptr<HttpClient> session,
                     std::promise<void> done) noexcept;
    /// worker(), fetching through a handle of `session`.
    void _work(std::shared_ptr<HttpClient> session);
    /// process_task(), fetching through `http`. Returns true when the page was handed to the
    /// writer, which then reports the task done when `from_queue`; false when the caller must.
    bool _process_task(const CrawlTask& task, WorkerHandle& http, bool from_queue);
    /// Keeps `login`, the real user information of a link whose (masked) normalized URL is
    /// `normalized_url`, for the link's scheme and network location unless one is kept already.
    void _remember_login(const std::string& normalized_url, std::string login);
    /// The real user information kept for the task's scheme and network location, or "".
    std::string _login_for(const CrawlTask& task) const;
    /// The response to the task's request. Where its redirects ended (`url`) holds no password:
    /// one that a redirect's target named is masked there, and kept as the login of the
    /// target's scheme and network location, as a link's would be.
    HttpResponse _fetch(const CrawlTask& task, WorkerHandle& http);
    /// Whether the links of a page served from `page_url` (where its redirects ended, masked or
    /// not) are read: when that address is internal, or external links are followed.
    bool _reads_links_of(std::string_view page_url) const;
    /// The links and base of a page, parsed within the crawl's parse memory, with at most
    /// MAX_PAGE_LINKS links: the scan's lease first, the tree parser's only for a page the scan
    /// hands on. Throws HtmlError.
    PageLinks _extract_links(const std::string& text);
    /// A lease of `need` bytes of the parse budget for parsing `text`, waiting for room. Throws
    /// HtmlError when `need` exceeds the budget or the crawl is stopped meanwhile.
    MemoryBudget::Lease _lease_parse(std::size_t need, const std::string& text);
    /// A lease of `count` links on the links budget, waiting for room. Throws HtmlError when the
    /// crawl is stopped meanwhile.
    MemoryBudget::Lease _lease_links(std::size_t count);
    /// Records and logs a failed visit; true when its record was handed to the writer (as
    /// _process_task returns).
    bool _record_failure(const CrawlTask& task, const std::string& error, bool out_of_descriptors,
                         bool from_queue) noexcept;
    /// Logs `why` and stops the crawl, once: the budget `by` of the options is spent.
    void _end_early(CutShort by, const std::string& why) noexcept;
    /// Keeps the first catalogue failure of a page's write (from the writer's thread).
    void _catalogue_failed(const std::exception_ptr& error) noexcept;

    LinkDB& _db;
    std::string _seed;  // as given, password included; read by start only
    std::string _root_url;
    std::string _root_domain;
    CrawlOptions _options;
    bool _follow_external;
    int _worker_count;
    int _max_depth;
    UiCallback _ui_callback;
    TaskQueue _q;
    std::atomic<bool> _stop_event{false};
    std::vector<Worker> _threads;
    std::shared_ptr<HttpClient> _session;
    PageMemory _memory;
    std::atomic<bool> _cancel_transfers{false};  // set by stop and the destructor
    mutable std::mutex _logins_mutex;
    std::unordered_map<std::string, std::string> _logins;  // "scheme://netloc" (masked) -> login

    // The options beyond the window's: patterns (or why they were refused), robots.txt, rate
    // and retries, and the budgets.
    UrlScope _scope;
    std::string _scope_error;
    std::string _seed_key;  // the seed's normalized URL, set by start
    Politeness _politeness;
    std::int64_t _catalogued = 0;  // links claimed by this crawl, counted under _seen's lock
    std::atomic<bool> _ended_early{false};
    std::atomic<CutShort> _cut_short{CutShort::no};
    mutable std::mutex _failure_mutex;
    std::string _catalogue_failure;  // the first write that failed, under _failure_mutex
    CrawlTimer _timer;
    History _history{_db};
    std::int64_t _crawl_id = 0;
    std::atomic<std::int64_t> _pages_fetched{0};
    std::atomic<bool> _stopped{false};  // set by stop(): the crawl did not run to its end
    bool _ended = false;
    SeenLinks _seen{_options.claims_memory};
    bool _catalogue_was_empty = false;  // when the crawl began: no link need be looked up
    // Last: made once everything its jobs use exists, closed by the destructor first. It waits
    // for a fuller transaction while every worker has a task waiting.
    PageWriter _writer{_db,
                       [this] { return _q.size() >= static_cast<std::size_t>(_worker_count); }};
};

}  // namespace sitelark
