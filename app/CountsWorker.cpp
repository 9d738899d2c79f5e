/*
 * Passes requests to a single worker loop through a flag and a tag under one mutex, so waiting
 * requests collapse into the newest.
 */
#include "CountsWorker.h"

#include "Guard.h"
#include "ThreadPriority.h"

namespace sitelark {

CountsWorker::CountsWorker(const LinkDB& db, Deliver deliver)
    : _db(db), _deliver(std::move(deliver)), _thread([this](std::stop_token st) { _run(st); })
{
}

// `_thread` is destroyed first and joins there, while the mutex and condition still exist.
CountsWorker::~CountsWorker()
{
    _thread.request_stop();
    _wake.notify_all();
}

void CountsWorker::request(std::uint64_t tag)
{
    {
        std::lock_guard guard(_mutex);
        _pending = true;
        _tag = tag;
    }
    _wake.notify_one();
}

void CountsWorker::_run(std::stop_token stop)
{
    lower_thread_priority();
    while (true) {
        std::uint64_t tag = 0;
        {
            std::unique_lock lock(_mutex);
            // False only on a stop with nothing pending; a request already waiting still gets its
            // query.
            if (!_wake.wait(lock, stop, [this] { return _pending; }))
                return;
            _pending = false;
            tag = _tag;
        }
        // Runs unlocked, so `request()` never waits for the query.
        run_guarded("statistics update", [&] { _deliver(_db.counts(), tag); });
    }
}

}  // namespace sitelark
