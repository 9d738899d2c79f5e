#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace sitelark {

/// A number of bytes shared by threads that hold large, short-lived buffers (response bodies,
/// parser arenas). A thread takes a Lease and grows it before it allocates; a grow that does not
/// fit waits until other leases shrink, so the sum of the leases stays within the capacity.
/// `fifo` makes waiting grows succeed in the order they began, so that a large request is not
/// overtaken for ever by small ones; use it only where no holder waits to grow while it holds
/// bytes (a parse), since a holder queued behind another waiter could wait for nothing.
/// All operations may be called from any thread; nothing throws but std::bad_alloc.
class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
public:
    class Lease;
    /// The result of Lease::grow_to.
    enum class Grant { granted, too_large, timed_out, cancelled };

    /// `max_holders` bounds the leases holding bytes at once: a grow of an empty lease also
    /// waits for one of them to empty (resize_to does not wait, and may exceed it). `shared`
    /// (at most `capacity`, which is the default) bounds the bytes of several leases together:
    /// a grow that would take the sum beyond it waits until its lease is the only one holding
    /// bytes, so one large lease (up to `capacity`) runs alone rather than beside others.
    MemoryBudget(std::size_t capacity, bool fifo,
                 std::size_t max_holders = std::numeric_limits<std::size_t>::max(),
                 std::size_t shared = std::numeric_limits<std::size_t>::max());
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    /// A lease of nothing on this budget (which must be held by a std::shared_ptr).
    Lease lease();

    std::size_t capacity() const noexcept { return _capacity; }
    /// Bytes leased now (may exceed the capacity after Lease::resize_to).
    std::size_t in_use() const;
    /// The most bytes leased at once so far.
    std::size_t peak() const;
    /// Grows waiting now.
    std::size_t waiting() const;

private:
    friend class Lease;

    struct Waiter;

    Grant _grow(std::size_t from, std::size_t to, std::chrono::steady_clock::time_point deadline,
                const std::atomic<bool>* cancel);
    void _resize(std::size_t from, std::size_t to);
    // Wakes the grows that may go on now: in order, only the one whose turn it is. Under _mutex.
    void _wake();

    const std::size_t _capacity;
    const bool _fifo;
    const std::size_t _max_holders;
    const std::size_t _shared;
    std::size_t _holders = 0;  // leases holding bytes
    mutable std::mutex _mutex;
    std::vector<Waiter*> _waiters;  // the grows waiting, each on its own condition
    std::size_t _in_use = 0;
    std::size_t _peak = 0;
    unsigned long long _next_ticket = 0;         // fifo: the ticket of the next grow that must wait
    unsigned long long _serving = 0;             // fifo: the ticket whose turn it is
    std::vector<unsigned long long> _abandoned;  // fifo: tickets given up before their turn
};

/// Bytes held on one MemoryBudget, given back when the lease is destroyed. Move-only; one
/// thread at a time.
class MemoryBudget::Lease {
public:
    /// A lease on no budget: it grants everything and counts nothing.
    Lease() = default;
    ~Lease() { release(); }
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;

    /// Grows the lease to at least `bytes`, waiting until the budget has room, `deadline`
    /// passes or `cancel` (when given) is set. A size above the whole capacity is too_large at
    /// once. The lease is unchanged unless granted.
    Grant grow_to(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                  const std::atomic<bool>* cancel = nullptr);

    /// Sets the lease to exactly `bytes` without waiting: for memory that exists already and
    /// must be counted, even beyond the capacity.
    void resize_to(std::size_t bytes);

    /// Gives everything back.
    void release() noexcept;

    std::size_t bytes() const noexcept { return _bytes; }

private:
    friend class MemoryBudget;
    explicit Lease(std::shared_ptr<MemoryBudget> budget) : _budget(std::move(budget)) {}

    std::shared_ptr<MemoryBudget> _budget;
    std::size_t _bytes = 0;
};

}  // namespace sitelark
