#include "crawler/TaskQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

namespace sitelark {
namespace {

using namespace std::chrono_literals;

CrawlTask task(int n)
{
    return CrawlTask{"http://a/" + std::to_string(n), "http://a/" + std::to_string(n), n};
}

TEST(TaskQueueTest, HandsOutTasksInOrderAndCountsThemUntilDone)
{
    TaskQueue q;
    q.put(task(1));
    q.put(task(2));
    EXPECT_EQ(q.unfinished(), 2u);
    EXPECT_EQ(q.get(10ms), task(1));
    EXPECT_EQ(q.get(10ms), task(2));
    EXPECT_EQ(q.get(10ms), std::nullopt);  // empty: times out
    EXPECT_EQ(q.unfinished(), 2u);         // taken is not finished
    q.task_done();
    q.task_done();
    EXPECT_EQ(q.unfinished(), 0u);
    q.wait_finished();  // returns at once at zero
}

TEST(TaskQueueTest, WaitFinishedReturnsWhenTheLastTaskIsDone)
{
    TaskQueue q;
    q.put(task(1));
    auto waiter = std::async(std::launch::async, [&] { q.wait_finished(); });
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(q.get(10ms));
    q.put(task(2));  // found while handling task 1: put before task 1 is reported done
    q.task_done();
    EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);
    ASSERT_TRUE(q.get(10ms));
    q.task_done();
    EXPECT_EQ(waiter.wait_for(5s), std::future_status::ready);
}

// Waits (up to 5 s) until the thread `tid` of this process, once it has one, sleeps in the
// kernel, as a thread blocked on a condition variable does.
bool waits_in_the_kernel(const std::atomic<pid_t>& tid)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t id = tid.load(); id != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The state follows the name, which ends with the last ')'.
            const std::size_t name_end = line.rfind(')');
            if (name_end != std::string::npos && name_end + 2 < line.size() &&
                line[name_end + 2] == 'S')
                return true;
        }
        std::this_thread::yield();
    }
    return false;
}

TEST(TaskQueueTest, CloseWakesWaitersAndAbandonsQueuedTasks)
{
    TaskQueue q;
    q.put(task(1));
    q.put(task(2));
    std::atomic<pid_t> finisher{0};
    std::atomic<pid_t> taker{0};
    auto finished = std::async(std::launch::async, [&] {
        finisher = ::gettid();
        q.wait_finished();
    });
    TaskQueue empty;
    auto getter = std::async(std::launch::async, [&] {
        taker = ::gettid();
        return empty.get(10s);
    });
    // Close only once both wait: then close is what wakes them.
    ASSERT_TRUE(waits_in_the_kernel(finisher));
    ASSERT_TRUE(waits_in_the_kernel(taker));
    q.close();
    empty.close();
    EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(getter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(getter.get(), std::nullopt);
    EXPECT_EQ(q.get(10ms), std::nullopt);  // queued tasks are never handed out
    EXPECT_EQ(q.size(), 2u);
    q.wait_finished();  // and a later wait does not block
}

TEST(TaskQueueTest, ManyProducersAndConsumersFinishEveryTaskOnce)
{
    TaskQueue q;
    constexpr int PER_PRODUCER = 500;
    std::atomic<int> taken{0};
    std::vector<std::jthread> threads;
    for (int p = 0; p < 3; ++p)
        threads.emplace_back([&] {
            for (int i = 0; i < PER_PRODUCER; ++i)
                q.put(task(i));
        });
    for (int c = 0; c < 3; ++c)
        threads.emplace_back([&] {
            while (taken.load() < 3 * PER_PRODUCER) {
                if (q.get(5ms)) {
                    ++taken;
                    q.task_done();
                }
            }
        });
    threads.clear();  // joins
    EXPECT_EQ(taken.load(), 3 * PER_PRODUCER);
    EXPECT_EQ(q.unfinished(), 0u);
    EXPECT_EQ(q.size(), 0u);
}

// The rows of a catalogue as a spilling queue sees them: a task's row is stored queued before
// the task is put, and is visited once the task is taken.
struct Rows {
    std::map<std::int64_t, CrawlTask> queued;
    int refills = 0;
    bool fail = false;

    CrawlTask store(int n)
    {
        CrawlTask t = task(n);
        t.link_id = n;
        queued[n] = t;
        return t;
    }
    TaskQueue::Refill refill()
    {
        return [this](std::int64_t after, std::int64_t up_to, std::size_t count) {
            ++refills;
            if (fail)
                throw std::runtime_error("disk I/O error");
            std::vector<CrawlTask> tasks;
            for (auto it = queued.upper_bound(after);
                 it != queued.end() && it->first <= up_to && tasks.size() < count; ++it)
                tasks.push_back(it->second);
            return tasks;
        };
    }
    // Takes every task the queue hands out (and reports it done), in order.
    std::vector<int> drain(TaskQueue& q)
    {
        std::vector<int> taken;
        while (auto t = q.get(10ms)) {
            queued.erase(t->link_id);
            taken.push_back(t->depth);
            q.task_done();
        }
        return taken;
    }
};

std::vector<int> numbers(int from, int to)
{
    std::vector<int> all;
    for (int n = from; n <= to; ++n)
        all.push_back(n);
    return all;
}

TEST(TaskQueueSpillTest, HoldsAFewTasksAndReadsTheOthersBackFromTheirRowsInOrder)
{
    Rows rows;
    TaskQueue q;
    q.spill_to(rows.refill(), 8);
    for (int n = 1; n <= 30; ++n)
        q.put(rows.store(n));
    EXPECT_EQ(q.held(), 8u);
    EXPECT_EQ(q.size(), 30u);
    EXPECT_EQ(q.unfinished(), 30u);

    // Tasks put while spilled ones are still out wait behind them, also once there is room.
    std::vector<int> taken;
    for (int i = 0; i < 5; ++i) {
        auto t = q.get(10ms);
        ASSERT_TRUE(t);
        rows.queued.erase(t->link_id);
        taken.push_back(t->depth);
        q.task_done();
    }
    for (int n = 31; n <= 40; ++n)
        q.put(rows.store(n));
    const std::vector<int> rest = rows.drain(q);
    taken.insert(taken.end(), rest.begin(), rest.end());
    EXPECT_EQ(taken, numbers(1, 40));
    EXPECT_GT(rows.refills, 1);
    EXPECT_EQ(q.unfinished(), 0u);
    q.wait_finished();
    // A task without a row (its id unknown) is always held.
    q.put(task(41));
    EXPECT_EQ(q.held(), 1u);
}

TEST(TaskQueueSpillTest, RowsCountedAsSpilledAreHandedOutBeforeLaterTasks)
{
    Rows rows;
    for (int n = 1; n <= 20; ++n)
        rows.store(n);
    rows.queued.erase(7);  // visited meanwhile by another program: never handed out
    TaskQueue q;
    q.spill_to(rows.refill(), 4);
    q.put_spilled(0, 20, 20);
    q.put(rows.store(21));
    EXPECT_EQ(q.size(), 21u);
    std::vector<int> expected = numbers(1, 21);
    expected.erase(expected.begin() + 6);
    EXPECT_EQ(rows.drain(q), expected);
    EXPECT_EQ(q.unfinished(), 0u);  // the row that was gone counts no more
}

TEST(TaskQueueSpillTest, ARefillThatFailsAbandonsTheSpilledTasksSoTheCrawlEnds)
{
    Rows rows;
    TaskQueue q;
    q.spill_to(rows.refill(), 4);
    for (int n = 1; n <= 10; ++n)
        q.put(rows.store(n));
    rows.fail = true;
    EXPECT_EQ(rows.drain(q), numbers(1, 4));
    EXPECT_EQ(q.unfinished(), 0u);
    EXPECT_EQ(q.size(), 0u);
    q.wait_finished();
    EXPECT_EQ(rows.queued.size(), 6u);  // left queued for a crawl that resumes
}

}  // namespace
}  // namespace sitelark
