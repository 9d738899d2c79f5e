#pragma once

#include "catalogue/LinkDB.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sitelark {

/// A crawled page's writes handed to a PageWriter, with what is done once they are stored. The
/// job owns what its write's views point to.
class PageJob {
public:
    virtual ~PageJob() = default;

    /// Called on the writer's thread before the transaction that stores the page begins, once
    /// every job of the transactions before it was told stored(): for work on the page that
    /// needs no catalogue and should not be done while the catalogue is held.
    virtual void prepare() noexcept {}

    /// Called on the writer's thread once the commit that holds the page is made, or once it is
    /// known that the page could not be stored (`write.error`). May submit further jobs; must
    /// not flush.
    virtual void stored() noexcept = 0;

    LinkDB::PageWrite write;
};

/// Stores the pages of a crawl's workers in the background, so that a worker hands its page
/// over and goes on to the next instead of waiting for a commit. One thread takes every job
/// waiting, stores them in one transaction (LinkDB::store_pages: each page whole or not at
/// all) and then calls each job's stored() in the order the jobs came; jobs that arrive
/// meanwhile wait for the next transaction. So a worker is never told more than what was
/// committed, the pages are stored in the order they were handed over, and a commit serves as
/// many pages as came while the one before it was made.
///
/// A transaction of a few pages costs about twice as much a page as one of hundreds. A writer
/// given a `gather` test waits, while that test says yes and fewer than GATHER_PAGES pages wait,
/// up to GATHER_TIME for more to come before it begins a transaction; flush() and close() end
/// the wait at once. A crawl says yes while every worker has a task waiting, when a later commit
/// keeps nobody waiting.
class PageWriter {
public:
    explicit PageWriter(LinkDB& db, std::function<bool()> gather = {});
    /// Stores what is still waiting, then ends the thread.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    /// Makes the thread, which takes the calling thread's scheduling priority, unless it was
    /// made already. Otherwise the first submit makes it.
    void start();

    /// Queues `job`; returns at once. Any thread, also the writer's own (from stored()).
    void submit(std::unique_ptr<PageJob> job);

    /// Waits while MAX_WAITING jobs or more wait for the writer, so that the pages of workers
    /// faster than the catalogue do not pile up in memory. Call it before taking any lock that
    /// stored() may need. Returns at once on the writer's own thread and once it is closing.
    void wait_for_room();

    /// Jobs waiting beyond which wait_for_room waits: what a gathered transaction takes
    /// (GATHER_PAGES), so that the workers fill the next while the writer stores one. A page
    /// holds its new links until stored, about 7 KB for ten: the pages waiting and those being
    /// stored were the largest part of a long crawl's memory at four times as many.
    static constexpr std::size_t MAX_WAITING = 512;

    /// Pages waiting for which a gathering writer waits at most, and for how long.
    static constexpr std::size_t GATHER_PAGES = 512;
    static constexpr std::chrono::milliseconds GATHER_TIME{40};

    /// Returns once every job submitted before this call was stored and its stored() returned.
    /// Any thread but the writer's.
    void flush();

    /// Stores what is waiting and ends the thread; jobs submitted later are stored by the
    /// calling thread at once. Idempotent.
    void close();

private:
    /// Makes the thread; `_mutex` is held.
    void _start_locked();
    void _run();
    /// Waits for a fuller batch while the gather test says so; `guard` holds `_mutex`.
    void _gather_more(std::unique_lock<std::mutex>& guard);
    /// Stores `batch` and calls each job's stored().
    void _store(std::vector<std::unique_ptr<PageJob>>& batch) noexcept;

    LinkDB& _db;
    const std::function<bool()> _gather;
    std::mutex _mutex;
    std::condition_variable _wake;      // a first job came, GATHER_PAGES wait, a flush, or close
    std::condition_variable _progress;  // a batch was stored
    std::condition_variable _room;      // the writer took a batch, or it is closing
    std::vector<std::unique_ptr<PageJob>> _waiting;
    std::uint64_t _submitted = 0;  // jobs ever submitted
    std::uint64_t _done = 0;       // jobs stored and told so
    int _flushing = 0;             // threads in flush()
    bool _started = false;         // the thread was made
    bool _closing = false;
    bool _ended = false;  // the thread has stored its last batch
    std::jthread _thread;
};

}  // namespace sitelark
