#include "crawler/MemoryBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace sitelark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Grant = MemoryBudget::Grant;

TEST(MemoryBudget, GrantsWhatFitsAndGivesItBackWithTheLease)
{
    auto budget = std::make_shared<MemoryBudget>(100, false);
    {
        MemoryBudget::Lease a = budget->lease();
        MemoryBudget::Lease b = budget->lease();
        EXPECT_EQ(a.grow_to(60, Clock::now()), Grant::granted);
        EXPECT_EQ(b.grow_to(40, Clock::now()), Grant::granted);
        EXPECT_EQ(budget->in_use(), 100u);
        // Full: a grow waits until its deadline, and a size above the whole budget never fits.
        EXPECT_EQ(b.grow_to(41, Clock::now() + 50ms), Grant::timed_out);
        EXPECT_EQ(b.bytes(), 40u);
        EXPECT_EQ(b.grow_to(101, Clock::time_point::max()), Grant::too_large);
        // Memory that exists already is counted even beyond the capacity.
        a.resize_to(70);
        EXPECT_EQ(budget->in_use(), 110u);
        MemoryBudget::Lease moved = std::move(a);
        EXPECT_EQ(budget->in_use(), 110u);
    }
    EXPECT_EQ(budget->in_use(), 0u);
    EXPECT_EQ(budget->peak(), 110u);
    // A lease on no budget grants everything.
    MemoryBudget::Lease free;
    EXPECT_EQ(free.grow_to(1'000'000, Clock::now()), Grant::granted);
}

TEST(MemoryBudget, AWaitingGrowGoesOnWhenMemoryIsGivenBackOrItIsCancelled)
{
    auto budget = std::make_shared<MemoryBudget>(100, false);
    MemoryBudget::Lease holder = budget->lease();
    ASSERT_EQ(holder.grow_to(90, Clock::now()), Grant::granted);
    auto waiter = std::async(std::launch::async, [&] {
        MemoryBudget::Lease lease = budget->lease();
        return lease.grow_to(50, Clock::time_point::max());
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    holder.resize_to(40);
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), Grant::granted);

    std::atomic<bool> cancel{false};
    auto cancelled = std::async(std::launch::async, [&] {
        MemoryBudget::Lease lease = budget->lease();
        return lease.grow_to(70, Clock::time_point::max(), &cancel);
    });
    EXPECT_EQ(cancelled.wait_for(100ms), std::future_status::timeout);
    cancel = true;
    ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(cancelled.get(), Grant::cancelled);
}

// With a bound on holders, an empty lease waits for a holder to empty even when bytes are free;
// a holder still grows, and memory counted without waiting may pass the bound.
TEST(MemoryBudget, HoldersAreBoundedBesideBytes)
{
    auto budget = std::make_shared<MemoryBudget>(100, true, 1);
    MemoryBudget::Lease a = budget->lease();
    MemoryBudget::Lease b = budget->lease();
    ASSERT_EQ(a.grow_to(10, Clock::now()), Grant::granted);
    EXPECT_EQ(b.grow_to(10, Clock::now() + 20ms), Grant::timed_out);
    EXPECT_EQ(a.grow_to(50, Clock::now()), Grant::granted);
    auto waiting =
        std::async(std::launch::async, [&] { return b.grow_to(10, Clock::time_point::max()); });
    a.release();
    EXPECT_EQ(waiting.get(), Grant::granted);
    a.resize_to(5);
    EXPECT_EQ(budget->in_use(), 15u);
    EXPECT_EQ(a.grow_to(20, Clock::now()), Grant::granted);
}

TEST(MemoryBudget, InOrderALargeRequestIsNotOvertakenBySmallOnes)
{
    auto budget = std::make_shared<MemoryBudget>(100, true);
    MemoryBudget::Lease holder = budget->lease();
    ASSERT_EQ(holder.grow_to(30, Clock::now()), Grant::granted);
    auto large = std::async(std::launch::async, [&] {
        MemoryBudget::Lease lease = budget->lease();
        return lease.grow_to(90, Clock::time_point::max());
    });
    const auto until = Clock::now() + 5s;
    while (budget->waiting() == 0 && Clock::now() < until)
        std::this_thread::yield();
    ASSERT_EQ(budget->waiting(), 1u);
    // A small request that would fit waits behind the large one.
    MemoryBudget::Lease small = budget->lease();
    EXPECT_EQ(small.grow_to(10, Clock::now() + 50ms), Grant::timed_out);
    EXPECT_EQ(large.wait_for(0ms), std::future_status::timeout);
    holder.release();
    ASSERT_EQ(large.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(large.get(), Grant::granted);
    EXPECT_EQ(budget->in_use(), 0u);
}

// Beyond the shared part a lease is granted only alone: a large one waits for the others to
// give back theirs, and those that come after it wait behind it.
TEST(MemoryBudget, ALeaseBeyondTheSharedPartRunsAlone)
{
    auto budget = std::make_shared<MemoryBudget>(100, true, 10, 40);
    MemoryBudget::Lease a = budget->lease();
    MemoryBudget::Lease b = budget->lease();
    ASSERT_EQ(a.grow_to(20, Clock::now()), Grant::granted);
    ASSERT_EQ(b.grow_to(20, Clock::now()), Grant::granted);
    MemoryBudget::Lease late = budget->lease();
    EXPECT_EQ(late.grow_to(1, Clock::now() + 20ms), Grant::timed_out);  // the shared part is full
    auto large = std::async(std::launch::async, [&] {
        MemoryBudget::Lease lease = budget->lease();
        const Grant grant = lease.grow_to(90, Clock::time_point::max());
        return std::pair{grant, budget->in_use()};
    });
    a.release();
    EXPECT_EQ(large.wait_for(100ms), std::future_status::timeout);      // b still holds its bytes
    EXPECT_EQ(late.grow_to(5, Clock::now() + 20ms), Grant::timed_out);  // and waits behind it
    b.release();
    ASSERT_EQ(large.wait_for(5s), std::future_status::ready);
    const auto [grant, in_use] = large.get();
    EXPECT_EQ(grant, Grant::granted);
    EXPECT_EQ(in_use, 90u);
    EXPECT_EQ(budget->peak(), 90u);
    EXPECT_EQ(late.grow_to(100, Clock::now()), Grant::granted);  // alone, up to the capacity
    EXPECT_EQ(late.grow_to(101, Clock::now()), Grant::too_large);
}

}  // namespace
}  // namespace sitelark
