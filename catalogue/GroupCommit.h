#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

namespace sitelark {

class Connection;

/// Writes of several threads committed together. A thread hands a unit of work (statements on
/// the writing connection) to run(); the first thread to arrive while no batch is running
/// becomes the leader: it takes the store's write lock, runs every unit waiting then in one write
/// transaction and commits it, while the units that arrive meanwhile wait for the next batch.
/// Each caller returns only after the commit that holds its unit, so what a caller is told
/// about is committed, as with a transaction of its own; readers never see a batch before its
/// commit. One commit then serves many writes, which is what a commit costs (WAL frames and
/// system calls), not the statements.
class GroupCommit {
public:
    using Unit = std::function<void(Connection&)>;

    /// `db` is the writing connection and `lock` the store's write lock, held while a batch
    /// runs; both must outlive this object.
    GroupCommit(Connection& db, std::mutex& lock) : _db(db), _lock(lock) {}
    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    /// Runs `unit` in a write transaction shared with other threads' units and returns after
    /// that transaction committed. A unit that throws is undone alone (the batch is run again
    /// without it) and its error is rethrown here; when the transaction cannot begin or commit,
    /// every unit in it gets that error and none of them is stored. A unit may run more than
    /// once, so it must only write through the connection and keep its results in variables it
    /// overwrites. Thread-safe; not reentrant (a unit must not call run).
    void run(const Unit& unit);
    /// run() for several units of one caller, all handed in at once: they share a transaction,
    /// and each unit's error (or null) is returned in their order.
    std::vector<std::exception_ptr> run_all(const std::vector<const Unit*>& units);

private:
    struct Pending {
        const Unit* unit;
        std::exception_ptr error;
        bool done = false;
    };

    /// Runs and commits a batch under the write lock; records each unit's error.
    void _commit(const std::vector<Pending*>& batch) noexcept;

    Connection& _db;
    std::mutex& _lock;
    std::mutex _queue_mutex;
    std::condition_variable _finished;
    std::vector<Pending*> _queue;
    bool _leading = false;
    std::size_t _last_batch = 0;  // units in the batch committed last
};

}  // namespace sitelark
