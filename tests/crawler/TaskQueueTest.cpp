#include "crawler/TaskQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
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

}  // namespace
}  // namespace sitelark
