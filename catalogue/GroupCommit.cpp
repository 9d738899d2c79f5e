#include "catalogue/GroupCommit.h"

#include "catalogue/Connection.h"

#include <thread>

namespace sitelark {

void GroupCommit::run(const Unit& unit)
{
    const std::vector<std::exception_ptr> errors = run_all({&unit});
    if (errors.front())
        std::rethrow_exception(errors.front());
}

std::vector<std::exception_ptr> GroupCommit::run_all(const std::vector<const Unit*>& units)
{
    std::vector<Pending> pending;
    pending.reserve(units.size());
    for (const Unit* unit : units)
        pending.push_back({unit, nullptr});
    const auto all_done = [&] {
        for (const Pending& p : pending)
            if (!p.done)
                return false;
        return true;
    };
    std::unique_lock queue(_queue_mutex);
    for (Pending& p : pending)
        _queue.push_back(&p);
    while (!all_done()) {
        if (_leading) {
            _finished.wait(queue);
            continue;
        }
        // No batch is running: this thread runs the units waiting now, its own among them.
        _leading = true;
        if (_last_batch > 1) {
            // Writers are arriving together: let those ready to run hand in their units first,
            // so that one commit serves them too.
            queue.unlock();
            std::this_thread::yield();
            queue.lock();
        }
        std::vector<Pending*> batch;
        batch.swap(_queue);
        queue.unlock();
        _commit(batch);
        queue.lock();
        _last_batch = batch.size();
        for (Pending* p : batch)
            p->done = true;
        _leading = false;
        _finished.notify_all();
    }
    std::vector<std::exception_ptr> errors;
    errors.reserve(pending.size());
    for (const Pending& p : pending)
        errors.push_back(p.error);
    return errors;
}

void GroupCommit::_commit(const std::vector<Pending*>& batch) noexcept
{
    std::lock_guard guard(_lock);
    std::size_t failed = 0;  // units left out of the batch so far, each with its error
    for (;;) {
        try {
            Transaction transaction(_db);
            bool clean = true;
            for (Pending* p : batch) {
                if (p->error)
                    continue;
                try {
                    (*p->unit)(_db);
                } catch (...) {
                    // Undo the whole transaction (the destructor rolls it back) and run the
                    // others again without this unit.
                    p->error = std::current_exception();
                    clean = false;
                    break;
                }
            }
            if (!clean) {
                ++failed;
                if (failed < batch.size())
                    continue;
                return;
            }
            transaction.commit();
            return;
        } catch (...) {
            // BEGIN or COMMIT failed: nothing of this batch is stored.
            const std::exception_ptr error = std::current_exception();
            for (Pending* p : batch)
                if (!p->error)
                    p->error = error;
            return;
        }
    }
}

}  // namespace sitelark
