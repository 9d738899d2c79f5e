#pragma once

#include "check/CheckOptions.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {

class LinkDB;
class SpiderEngine;

/// The crawl run on a thread of its own (the engine's constructor, start and join happen there),
/// watched by the main thread. Destroying it asks the thread to stop (a crawl that has not ended
/// is stopped as by stop()) and joins it.
class CrawlRun {
public:
    CrawlRun(LinkDB& db, const CheckOptions& o, std::string seed, std::vector<std::string> urls)
        : _thread([this, &db, &o, seed = std::move(seed),
                   urls = std::move(urls)](const std::stop_token& token) {
              const std::stop_callback on_stop(token, [this] { stop(); });
              _run(db, o, seed, urls);
          })
    {
    }

    /// Stops the crawl as the window's Stop does; any thread.
    void stop();
    /// Wakes wait() early; any thread.
    void wake()
    {
        std::lock_guard lock(_mutex);
        _woken = true;
        _changed.notify_all();
    }
    /// Waits until the crawl ends, wake() is called or `timeout` passes; true when it ended.
    bool wait(std::chrono::steady_clock::duration timeout)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, timeout, [this] { return _done || _woken; });
        _woken = false;
        return _done;
    }
    /// Tasks waiting in the engine's queue.
    std::size_t queued();
    /// The exception that ended the crawl before it ran, if any (after it ended).
    std::exception_ptr failure() const { return _failure; }
    /// SQLite's message for the first page the catalogue could not store, "" while none.
    std::string catalogue_failure();
    /// The flag whose budget ended the crawl early, "" when none did (after it ended).
    std::string cut_short()
    {
        std::lock_guard lock(_mutex);
        return _cut_short;
    }

private:
    void _run(LinkDB& db, const CheckOptions& o, const std::string& seed,
              const std::vector<std::string>& urls);

    std::mutex _mutex;
    std::condition_variable _changed;
    SpiderEngine* _engine = nullptr;
    bool _stop = false;
    bool _done = false;
    bool _woken = false;
    std::exception_ptr _failure;
    std::string _catalogue_failure;
    std::string _cut_short;
    std::jthread _thread;  // last: started once everything above exists
};

}  // namespace sitelark
