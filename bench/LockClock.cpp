// The catalogue's write lock, timed for the crawl benchmark only: crawl_driver is linked with
// `--wrap` for pthread_mutex_lock and pthread_mutex_unlock, so every std::mutex of the program
// passes through here, and the one mutex being watched (LinkDB::lock()) is timed: how long
// threads waited for it, how long it was held, and how much of that its holder ran (its
// thread's processor time) and how much it was ready to run but waited for a processor (its
// thread's run-queue time, from /proc/thread-self/schedstat); the rest is time the holder slept,
// for the disk say.

#include "LockClock.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdio>

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);
extern "C" int __real_pthread_mutex_unlock(pthread_mutex_t* mutex);

namespace {

std::atomic<pthread_mutex_t*> watched{nullptr};
std::atomic<long long> wait_ns{0};
std::atomic<long long> held_ns{0};
std::atomic<long long> held_cpu_ns{0};
std::atomic<long long> held_queued_ns{0};
std::atomic<long long> acquisitions{0};
// Only the holder of the watched mutex writes these.
long long acquired_at = 0;
long long acquired_cpu = 0;
long long acquired_queued = 0;

long long now_ns(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Nanoseconds the calling thread has spent ready to run but not running (the run queue).
long long queued_ns()
{
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (file == nullptr)
        return 0;
    long long running = 0;
    long long queued = 0;
    if (std::fscanf(file, "%lld %lld", &running, &queued) != 2)
        queued = 0;
    std::fclose(file);
    return queued;
}

}  // namespace

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (mutex != watched.load(std::memory_order_relaxed))
        return __real_pthread_mutex_lock(mutex);
    const long long asked = now_ns();
    const int result = __real_pthread_mutex_lock(mutex);
    const long long got = now_ns();
    wait_ns.fetch_add(got - asked, std::memory_order_relaxed);
    acquisitions.fetch_add(1, std::memory_order_relaxed);
    acquired_at = got;
    acquired_cpu = now_ns(CLOCK_THREAD_CPUTIME_ID);
    acquired_queued = queued_ns();
    return result;
}

extern "C" int __wrap_pthread_mutex_unlock(pthread_mutex_t* mutex)
{
    if (mutex == watched.load(std::memory_order_relaxed)) {
        held_ns.fetch_add(now_ns() - acquired_at, std::memory_order_relaxed);
        held_cpu_ns.fetch_add(now_ns(CLOCK_THREAD_CPUTIME_ID) - acquired_cpu,
                              std::memory_order_relaxed);
        held_queued_ns.fetch_add(queued_ns() - acquired_queued, std::memory_order_relaxed);
    }
    return __real_pthread_mutex_unlock(mutex);
}

void lock_clock_watch(std::mutex& mutex)
{
    watched.store(mutex.native_handle());
}

LockTimes lock_clock_times()
{
    return {static_cast<double>(held_ns.load()) / 1e9, static_cast<double>(wait_ns.load()) / 1e9,
            acquisitions.load(), static_cast<double>(held_cpu_ns.load()) / 1e9,
            static_cast<double>(held_queued_ns.load()) / 1e9};
}
