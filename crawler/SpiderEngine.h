#pragma once

#include "base/Error.h"
#include "catalogue/History.h"
#include "crawler/CrawlEntry.h"
#include "crawler/CrawlLog.h"
#include "crawler/CrawlOptions.h"
#include "crawler/CrawlTask.h"
#include "crawler/CrawlTimer.h"
#include "crawler/HttpClient.h"
#include "crawler/LinkClaims.h"
#include "crawler/PageFetcher.h"
#include "crawler/PageHandler.h"
#include "crawler/PageMemory.h"
#include "crawler/PageParser.h"
#include "crawler/PageWriter.h"
#include "crawler/TaskQueue.h"
#include "crawler/UrlScope.h"
#include "urls/UrlRules.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sitelark {

class LinkDB;

/// A crawl that cannot start, e.g. "Invalid root URL".
class CrawlError : public Error {
public:
    using Error::Error;
};

/// One crawl: catalogues the seed, then worker threads named "Spider-{n}" fetch queued tasks,
/// record each visit in the catalogue and catalogue and queue the new links of HTML-like pages
/// down to `max_depth`. The catalogue is the set of seen links: a link is queued only when its
/// insertion created a row.
///
/// The engine orchestrates the crawl's life (its start, the workers, the budgets, stop and join)
/// and hands each task to its PageHandler, which walks the page through the steps, each a class
/// of its own owned here: the fetch (PageFetcher: the HTTP client, robots.txt, rate and
/// retries, the logins), the parse within the crawl's memory (PageParser), the claims on the
/// links met (LinkClaims) and the page's write (CrawledPage, stored by the writer thread
/// "Spider-writer", PageWriter). A worker hands each page to the writer and takes the next task
/// without waiting. The writer stores the
/// pages waiting in one transaction, then queues and logs the links whose rows it created and
/// reports the page's task done, so a link is queued only once its row is committed, and join
/// returns only after every page fetched was stored.
///
/// Passwords: a URL enters the crawl (the seed, each link of a page) with the password in its
/// user information masked, so the catalogue, the log and everything shown hold the mask; the
/// fetcher keeps the real user information for the requests (see PageFetcher).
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

    /// A crawl of `root_url` with every setting in `options` (workers below 1 mean 1); masks
    /// the seed's password. No input or output, nothing thrown but std::bad_alloc.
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
    std::int64_t crawl_id() const noexcept { return _record.id(); }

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
    /// The crawl's settings, with workers at least 1.
    const CrawlOptions& options() const noexcept { return _options; }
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
    // Starting and ending.

    /// Checks the patterns and the User-Agent and opens the fetcher. Throws CrawlError naming
    /// the refused setting, HttpError.
    void _open_session();
    /// Opens the fetcher and returns the seed, normalized, its password masked and its login
    /// kept. Throws CrawlError("Invalid root URL") and what _open_session throws.
    NormalizedUrl _open_with_seed();
    /// Begins the claims and the crawl's row in the history (CrawlEntry).
    void _begin_crawl(std::string_view kind, std::optional<std::int64_t> continues);
    /// Ends the crawl's row in the history, once.
    void _end_crawl(std::string_view outcome, std::string_view error_text) noexcept;
    /// Starts the time limit, the writer and the worker threads.
    void _start_workers();
    /// Runs `body` (the part of a start that may fail); a failure ends the crawl's row as
    /// "failed" with its message and goes on.
    template <typename Body>
    void _starting(Body&& body);
    /// Logs `why` and stops the crawl, once: the budget `by` of the options is spent.
    void _end_early(CutShort by, const std::string& why) noexcept;

    // The workers; each hands its tasks to the page handler.

    /// The loop of one worker: takes tasks until the stop flag is set or `stop` asks.
    void _work(PageFetcher::Handle http, std::stop_token stop);

    struct Worker {
        std::jthread thread;
        std::future<void> done;
    };

    LinkDB& _db;
    std::string _seed;  // as given, password included; read by start only
    std::string _root_url;
    std::string _root_domain;
    const CrawlOptions _options;
    CrawlLog _log;
    TaskQueue _q;
    std::atomic<bool> _stop_event{false};
    std::atomic<bool> _cancel_transfers{false};  // set by stop and the destructor
    std::vector<Worker> _threads;

    // The options beyond the window's: patterns (or why they were refused), robots.txt, rate
    // and retries, and the budgets.
    UrlScope _scope;
    std::string _scope_error;
    std::string _seed_key;  // the seed's normalized URL, set by start
    std::atomic<bool> _ended_early{false};
    std::atomic<CutShort> _cut_short{CutShort::no};
    CrawlTimer _timer;
    History _history{_db};
    CrawlEntry _record{_db, [this](const std::string& message) { log(message); }};
    std::atomic<bool> _stopped{false};  // set by stop(): the crawl did not run to its end

    // The steps of a page's road.
    PageFetcher _fetcher;
    PageParser _parser;
    LinkClaims _claims{_db, _scope, _options, _root_url};
    // The road of each task through the steps above; the writer tells it of its pages.
    PageHandler _handler{{.db = _db,
                          .options = _options,
                          .scope = _scope,
                          .root_domain = _root_domain,
                          .seed_key = _seed_key,
                          .queue = _q,
                          .stop_event = _stop_event,
                          .cancel_transfers = _cancel_transfers,
                          .log = _log,
                          .record = _record,
                          .fetcher = _fetcher,
                          .parser = _parser,
                          .claims = _claims,
                          .writer = _writer,
                          .url_budget_spent = [this] {
                              _end_early(CutShort::url_budget,
                                         "[stop] URL budget of " +
                                             std::to_string(_options.max_urls) + " reached");
                          }}};
    // Last: made once everything its jobs use exists, closed by the destructor first. It waits
    // for a fuller transaction while every worker has a task waiting.
    PageWriter _writer{_db,
                       [this] { return _q.size() >= static_cast<std::size_t>(_options.workers); }};
};

}  // namespace sitelark
