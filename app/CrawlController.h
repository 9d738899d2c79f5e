#pragma once

#include "app/LogQueue.h"
#include "catalogue/CrawlLock.h"
#include "catalogue/LinkDB.h"
#include "crawler/CrawlOptions.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace sitelark {

class SpiderEngine;

/// Owns the running crawl: the engine of the latest crawl, the crawl threads that drive the
/// engines, the running flag and the end of the program while a crawl runs. Every member runs
/// on the GUI thread. A crawl thread runs `_run_spider_thread` at a lower priority (its engine's
/// workers inherit it); it touches nothing of the window: it logs through the log queue, gives
/// the running flag back and posts `crawl_ended` to this object. Crawl threads are never waited
/// for: destroying the controller tells the latest engine to stop, and each thread keeps its
/// engine and the catalogue alive until it ends on its own.
class CrawlController final : public QObject {
    Q_OBJECT

public:
    /// A controller for crawls into `catalogue` that log to `log`; `crawl_ended` runs on the GUI
    /// thread after each crawl thread has logged how its crawl ended.
    CrawlController(std::shared_ptr<LinkDB> catalogue, std::shared_ptr<LogQueue> log,
                    std::function<void()> crawl_ended);
    ~CrawlController() override;
    CrawlController(const CrawlController&) = delete;
    CrawlController& operator=(const CrawlController&) = delete;

    /// Creates the engine of a crawl of `seed` with `options`, takes the running flag, runs
    /// `running` (the window shows the new state there) and starts the crawl thread, which holds
    /// `lock` (the catalogue's crawl lock) until it ends; the call never waits for the crawl.
    /// Throws std::system_error when the thread cannot start, after giving the flag back.
    void start(const std::string& seed, const CrawlOptions& options, CrawlLock lock,
               const std::function<void()>& running);
    /// How a crawl thread sets its engine going: its start, resume or recheck.
    using Begin = std::function<void(SpiderEngine& engine)>;
    /// As start, for an engine made by the caller (with the stored settings of the crawl it
    /// continues) that `begin` sets going on the crawl thread.
    void start_engine(std::shared_ptr<SpiderEngine> engine, Begin begin, CrawlLock lock,
                      const std::function<void()>& running);
    /// The message callback for an engine of this controller: lines go to the window's log.
    std::function<void(const std::string&)> log_callback() const;
    /// Asks the latest engine to stop and clears the running flag at once.
    void stop();

    /// The running flag: set while the latest crawl runs and has not been stopped. The crawl
    /// thread of an earlier crawl leaves it alone.
    std::atomic<bool>& running_flag() noexcept;
    /// The engine of the latest crawl; empty until the first one.
    const std::shared_ptr<SpiderEngine>& engine() const noexcept { return _engine; }
    /// True while a crawl thread has not ended.
    bool thread_running() const noexcept;

    /// The end of the program, once its event loop has returned. While a crawl thread (or, as
    /// `reads_running` says, a read of the catalogue) still runs, the program ends here at once
    /// with `status`: no waiting for requests in flight. Otherwise returns `status`.
    int end_program(int status, bool reads_running) const;

private:
    /// What crawl threads share with the controller; they may outlive it.
    struct Shared;
    /// What one crawl thread holds.
    struct Run;
    /// The body of a crawl thread: runs the engine, logs how it ended, gives the running flag
    /// back and posts `crawl_ended`.
    static void _run_spider_thread(Run run) noexcept;

    std::shared_ptr<LinkDB> _catalogue;
    std::shared_ptr<LogQueue> _log;
    std::function<void()> _crawl_ended;
    std::shared_ptr<Shared> _shared;
    std::shared_ptr<SpiderEngine> _engine;
};

}  // namespace sitelark
