#pragma once

#include <mutex>

/// What the watched mutex cost so far (see LockClock.cpp): seconds held, seconds threads spent
/// waiting for it (summed over threads), how often it was taken, the processor seconds its
/// holders ran while they held it, and the seconds they were ready to run but not running.
struct LockTimes {
    double held_seconds = 0;
    double wait_seconds = 0;
    long long acquisitions = 0;
    double held_cpu_seconds = 0;
    double held_queued_seconds = 0;
};

/// Starts timing `mutex`; only a program linked with the wrapping options can time anything.
void lock_clock_watch(std::mutex& mutex);
LockTimes lock_clock_times();
