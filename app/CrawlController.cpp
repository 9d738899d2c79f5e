#include "app/CrawlController.h"

#include "app/Guard.h"
#include "app/Inbox.h"
#include "crawler/SpiderEngine.h"
#include "crawler/ThreadPriority.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace sitelark {

struct CrawlController::Shared {
    explicit Shared(QObject& owner) : inbox(owner) {}

    Inbox inbox;
    std::mutex mutex;
    // The crawl that owns the running flag: a stopped crawl ending late leaves a newer one's
    // flag alone.
    std::uint64_t crawl = 0;
    std::atomic<bool> running{false};
    std::atomic<int> threads{0};

    /// Gives the running flag to a new crawl; returns the crawl's identity.
    std::uint64_t begin_crawl()
    {
        std::lock_guard guard(mutex);
        running.store(true);
        return ++crawl;
    }
    /// Clears the running flag when `ending` still owns it.
    void end_crawl(std::uint64_t ending)
    {
        std::lock_guard guard(mutex);
        if (crawl == ending)
            running.store(false);
    }
};

struct CrawlController::Run {
    std::shared_ptr<SpiderEngine> engine;
    Begin begin;
    std::shared_ptr<LinkDB> catalogue;
    std::shared_ptr<LogQueue> log;
    std::shared_ptr<Shared> shared;
    std::function<void()> crawl_ended;
    std::uint64_t crawl = 0;
    std::optional<CrawlLock> lock;
};

CrawlController::CrawlController(std::shared_ptr<LinkDB> catalogue, std::shared_ptr<LogQueue> log,
                                 std::function<void()> crawl_ended)
    : _catalogue(std::move(catalogue)),
      _log(std::move(log)),
      _crawl_ended(std::move(crawl_ended)),
      _shared(std::make_shared<Shared>(*this))
{
}

CrawlController::~CrawlController()
{
    // A crawl still running is told to wind down rather than waited for; its thread posts
    // nothing more.
    _shared->inbox.close();
    if (_engine)
        _engine->stop();
}

void CrawlController::start(const std::string& seed, const CrawlOptions& options, CrawlLock lock,
                            const std::function<void()>& running)
{
    std::shared_ptr<LogQueue> log = _log;
    auto engine = std::make_shared<SpiderEngine>(*_catalogue, seed, options,
                                                 [log](const std::string& msg) { log->push(msg); });
    start_engine(
        std::move(engine), [](SpiderEngine& e) { e.start(); }, std::move(lock), running);
}

void CrawlController::start_engine(std::shared_ptr<SpiderEngine> engine, Begin begin,
                                   CrawlLock lock, const std::function<void()>& running)
{
    std::shared_ptr<LogQueue> log = _log;
    _engine = engine;
    const std::uint64_t crawl = _shared->begin_crawl();
    try {
        running();
        // Detached: closing the window never waits for a crawl (see the destructor).
        Run run{std::move(engine), std::move(begin), _catalogue, std::move(log),
                _shared,           _crawl_ended,     crawl,      std::move(lock)};
        _shared->threads.fetch_add(1);
        try {
            std::thread(&CrawlController::_run_spider_thread, std::move(run)).detach();
        } catch (...) {
            _shared->threads.fetch_sub(1);
            throw;
        }
    } catch (...) {
        _shared->end_crawl(crawl);
        throw;
    }
}

std::function<void(const std::string&)> CrawlController::log_callback() const
{
    return [log = _log](const std::string& msg) { log->push(msg); };
}

void CrawlController::stop()
{
    if (_engine)
        _engine->stop();
    _shared->running.store(false);
}

std::atomic<bool>& CrawlController::running_flag() noexcept
{
    return _shared->running;
}

bool CrawlController::thread_running() const noexcept
{
    return _shared->threads.load() > 0;
}

void CrawlController::_run_spider_thread(Run run) noexcept
{
    const auto log = [&run](std::string msg) {
        try {
            run.log->push(std::move(msg));
        } catch (...) {
        }
    };
    // The engine's workers start from this thread and share its lower priority.
    lower_thread_priority();
    try {
        run.begin(*run.engine);
        run.engine->join();
        log("[done] crawl finished");
    } catch (const std::exception& e) {
        log(std::string("[fatal] ") + e.what());
    } catch (...) {
        log("[fatal] unknown error");
    }
    run.shared->end_crawl(run.crawl);
    run_guarded("table refresh", [&run] {
        run.shared->inbox.post([ended = run.crawl_ended] { run_guarded("table refresh", ended); });
    });
    // The engine goes before the catalogue it writes to; this may be the last reference to
    // either once the window is gone.
    run.begin = nullptr;
    run.engine.reset();
    run.catalogue.reset();
    // Another process may crawl into the catalogue now: this one's crawl is over.
    run.lock.reset();
    run.crawl_ended = nullptr;
    run.shared->threads.fetch_sub(1);
}

int CrawlController::end_program(int status, bool reads_running) const
{
    if (!thread_running() && !reads_running)
        return status;
    // Every catalogue write runs in a transaction made under the write lock (a page's writes in
    // one shared with other pages, as GroupCommit gathers them), so with the lock held no
    // transaction is half done, and SQLite keeps what was committed.
    const std::lock_guard hold(_catalogue->lock());
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace sitelark
