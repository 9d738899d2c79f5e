#include "crawler/PageWriter.h"

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <iterator>

namespace sitelark {
namespace {

// Pages in one transaction at most. A page whose write fails is left out by making the
// transaction again without it, so this bounds what one failure costs.
constexpr std::size_t MAX_BATCH = 1024;

}  // namespace

PageWriter::PageWriter(LinkDB& db, std::function<bool()> gather)
    : _db(db),
      _gather(std::move(gather))
{
}

PageWriter::~PageWriter()
{
    close();
}

void PageWriter::submit(std::unique_ptr<PageJob> job)
{
    std::unique_lock guard(_mutex);
    if (_ended) {
        // The thread has ended: store this one here.
        ++_submitted;
        guard.unlock();
        std::vector<std::unique_ptr<PageJob>> batch;
        batch.push_back(std::move(job));
        _store(batch);
        guard.lock();
        ++_done;
        _progress.notify_all();
        return;
    }
    if (!_started)
        _start_locked();
    _waiting.push_back(std::move(job));
    ++_submitted;
    // The writer waits for a first page, or gathers up to GATHER_PAGES: only those wake it.
    const bool wake = _waiting.size() == 1 || _waiting.size() == GATHER_PAGES;
    guard.unlock();
    if (wake)
        _wake.notify_one();
}

void PageWriter::start()
{
    const std::lock_guard guard(_mutex);
    if (!_started && !_closing)
        _start_locked();
}

void PageWriter::_start_locked()
{
    _thread = std::jthread([this] { _run(); });
    _started = true;
}

void PageWriter::wait_for_room()
{
    std::unique_lock guard(_mutex);
    if (_started && _thread.get_id() == std::this_thread::get_id())
        return;
    _room.wait(guard, [&] { return _waiting.size() < MAX_WAITING || _closing || _ended; });
}

void PageWriter::flush()
{
    std::unique_lock guard(_mutex);
    const std::uint64_t target = _submitted;
    ++_flushing;
    _wake.notify_one();  // a gathering writer stores what waits now
    _progress.wait(guard, [&] { return _done >= target; });
    --_flushing;
}

void PageWriter::close()
{
    {
        const std::lock_guard guard(_mutex);
        if (_closing)
            return;
        _closing = true;
        _room.notify_all();
        if (!_started) {
            _ended = true;
            return;
        }
        _wake.notify_one();
    }
    _thread.join();
}

void PageWriter::_run()
{
    pthread_setname_np(pthread_self(), "Spider-writer");
    std::unique_lock guard(_mutex);
    for (;;) {
        _wake.wait(guard, [&] { return !_waiting.empty() || _closing; });
        if (_waiting.empty()) {
            _ended = true;  // closing, and everything is stored
            return;
        }
        _gather_more(guard);
        std::vector<std::unique_ptr<PageJob>> batch;
        if (_waiting.size() <= MAX_BATCH) {
            batch.swap(_waiting);
        } else {
            const auto end = _waiting.begin() + static_cast<std::ptrdiff_t>(MAX_BATCH);
            batch.assign(std::make_move_iterator(_waiting.begin()), std::make_move_iterator(end));
            _waiting.erase(_waiting.begin(), end);
        }
        _room.notify_all();
        guard.unlock();
        _store(batch);
        guard.lock();
        _done += batch.size();
        _progress.notify_all();
    }
}

void PageWriter::_gather_more(std::unique_lock<std::mutex>& guard)
{
    const auto enough = [&] {
        return _waiting.size() >= GATHER_PAGES || _closing || _flushing > 0;
    };
    if (!_gather || enough())
        return;
    // The test may take other locks (the crawl's task queue): it runs without this one.
    guard.unlock();
    const bool gather = _gather();
    guard.lock();
    if (gather)
        _wake.wait_for(guard, GATHER_TIME, enough);
}

void PageWriter::_store(std::vector<std::unique_ptr<PageJob>>& batch) noexcept
{
    std::vector<LinkDB::PageWrite*> writes;
    writes.reserve(batch.size());
    for (auto& job : batch) {
        job->prepare();
        writes.push_back(&job->write);
    }
    try {
        _db.store_pages(writes);
    } catch (...) {
        // A read-only catalogue, or no memory: nothing of the batch was stored.
        const std::exception_ptr error = std::current_exception();
        for (LinkDB::PageWrite* write : writes) {
            write->error = error;
            write->created.assign(write->links.size(), 0);
        }
    }
    for (auto& job : batch)
        job->stored();
}

}  // namespace sitelark
