/*
 * Counts the leased bytes and the leases holding them under one mutex, and puts a grow that does
 * not fit to sleep until a shrink makes room. A lease passes its old and new size, the budget
 * charges the difference, and the lease notes the new size only once it is granted. In fifo mode
 * waiting grows draw tickets, and each one that leaves, granted or not, passes the turn on.
 * Shrinking never waits for room.
 */
#include "crawler/MemoryBudget.h"

#include <algorithm>
#include <utility>

namespace sitelark {
namespace {

// A waiting grow looks at its cancel flag this often.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(50);

}  // namespace

// A waiting grow. Each waits on its own condition, so that a lease given back wakes only the
// grow whose turn it is rather than every thread waiting (which would all take the mutex to
// find that they must wait on).
struct MemoryBudget::Waiter {
    unsigned long long ticket;
    std::condition_variable turn;
};

MemoryBudget::MemoryBudget(std::size_t capacity, bool fifo, std::size_t max_holders,
                           std::size_t shared)
    : _capacity(capacity),
      _fifo(fifo),
      _max_holders(max_holders),
      _shared(std::min(shared, capacity))
{
    _abandoned.reserve(64);
}

MemoryBudget::Lease MemoryBudget::lease()
{
    // The lease shares ownership of the budget, so the budget outlives it.
    return Lease(shared_from_this());
}

std::size_t MemoryBudget::in_use() const
{
    std::lock_guard lock(_mutex);
    return _in_use;
}

std::size_t MemoryBudget::peak() const
{
    std::lock_guard lock(_mutex);
    return _peak;
}

std::size_t MemoryBudget::waiting() const
{
    std::lock_guard lock(_mutex);
    return _waiters.size();
}

MemoryBudget::Grant MemoryBudget::_grow(std::size_t from, std::size_t to,
                                        std::chrono::steady_clock::time_point deadline,
                                        const std::atomic<bool>* cancel)
{
    const std::size_t more = to - from;
    // Refused before queueing, since no release could ever make room for it.
    if (to > _capacity)
        return Grant::too_large;
    std::unique_lock lock(_mutex);
    const bool joins = from == 0;
    const auto fits = [&] {
        if (joins && _holders >= _max_holders)
            return false;
        // The first test keeps the unsigned subtraction from wrapping when the sum is already
        // above the shared part. With capacity 100, shared 40 and one lease of 30, a second lease
        // asking for 20 waits, while the first may itself grow to 90.
        if (_in_use <= _shared && more <= _shared - _in_use)
            return true;
        // Beyond the shared part only alone, within the capacity.
        const bool alone = _holders == (joins ? 0 : 1);
        return alone && _in_use <= _capacity && more <= _capacity - _in_use;
    };
    // Equal counters mean that no ticket is outstanding, so a newcomer overtakes nobody.
    if (fits() && (!_fifo || _serving == _next_ticket)) {
        _holders += joins ? 1 : 0;
        _in_use += more;
        _peak = std::max(_peak, _in_use);
        return Grant::granted;
    }
    const unsigned long long ticket = _next_ticket++;
    Waiter waiter{ticket, {}};
    _waiters.push_back(&waiter);
    Grant result = Grant::granted;
    for (;;) {
        // Tested before the cancel flag and the deadline, so a grow that fits now is granted even
        // if its deadline has passed.
        if ((!_fifo || _serving == ticket) && fits())
            break;
        if (cancel && cancel->load()) {
            result = Grant::cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            result = Grant::timed_out;
            break;
        }
        // Setting the cancel flag notifies nobody, hence the capped sleep; the loop tests
        // everything again after any wake-up.
        waiter.turn.wait_until(lock, std::min(deadline, now + CANCEL_POLL));
    }
    _waiters.erase(std::find(_waiters.begin(), _waiters.end(), &waiter));
    if (_fifo) {
        // Gives the turn on, also when this grow gave up: a later ticket may fit.
        if (_serving == ticket) {
            ++_serving;
        } else {
            // Given up before its turn: the tickets in between skip it when they get there.
            _abandoned.push_back(ticket);
        }
        // If ticket 1 gave up while 0 was served, the end of 0 moves the turn to 1 and this loop
        // on to 2; otherwise the queue would stall at 1.
        while (std::find(_abandoned.begin(), _abandoned.end(), _serving) != _abandoned.end()) {
            _abandoned.erase(std::find(_abandoned.begin(), _abandoned.end(), _serving));
            ++_serving;
        }
        // The woken grow needs the mutex, so it sees the totals only after this grow's bytes are
        // added below.
        _wake();
    }
    if (result == Grant::granted) {
        _holders += joins ? 1 : 0;
        _in_use += more;
        _peak = std::max(_peak, _in_use);
    }
    return result;
}

void MemoryBudget::_resize(std::size_t from, std::size_t to)
{
    std::lock_guard lock(_mutex);
    // The sum already includes the old size, so subtracting first cannot wrap: 90 with a lease
    // going from 60 to 20 gives 50.
    _in_use = _in_use - from + to;
    if (from == 0 && to > 0)
        ++_holders;
    else if (from > 0 && to == 0)
        --_holders;
    _peak = std::max(_peak, _in_use);
    if (to < from)
        _wake();
}

void MemoryBudget::_wake()
{
    for (Waiter* waiter : _waiters) {
        if (!_fifo) {
            waiter->turn.notify_one();
        } else if (waiter->ticket == _serving) {
            waiter->turn.notify_one();
            return;
        }
    }
}

MemoryBudget::Lease::Lease(Lease&& other) noexcept
    : _budget(std::move(other._budget)),
      _bytes(std::exchange(other._bytes, 0))
{
}

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        // Gives back this lease's own bytes while it still points to the budget that counts them.
        release();
        _budget = std::move(other._budget);
        _bytes = std::exchange(other._bytes, 0);
    }
    return *this;
}

MemoryBudget::Grant MemoryBudget::Lease::grow_to(std::size_t bytes,
                                                 std::chrono::steady_clock::time_point deadline,
                                                 const std::atomic<bool>* cancel)
{
    if (bytes <= _bytes)
        return Grant::granted;
    if (!_budget) {
        _bytes = bytes;
        return Grant::granted;
    }
    const Grant grant = _budget->_grow(_bytes, bytes, deadline, cancel);
    if (grant == Grant::granted)
        _bytes = bytes;
    return grant;
}

void MemoryBudget::Lease::resize_to(std::size_t bytes)
{
    if (_budget && bytes != _bytes)
        _budget->_resize(_bytes, bytes);
    _bytes = bytes;
}

void MemoryBudget::Lease::release() noexcept
{
    // An emptied or moved-from lease has zero bytes, so releasing again changes nothing; the
    // budget is kept for a later grow.
    if (_budget && _bytes > 0)
        _budget->_resize(_bytes, 0);
    _bytes = 0;
}

}  // namespace sitelark
