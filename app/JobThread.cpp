/*
 * Runs queued jobs on one detached worker thread that shares its state with the owning object.
 * Jobs enter at the back of the queue under the mutex and leave at the front, and the destructor
 * only raises a flag and wakes the worker. Whichever side lets go last frees the state.
 */
#include "app/JobThread.h"

#include "app/Guard.h"
#include "crawler/ThreadPriority.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sitelark {

struct JobThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool closed = false;
};

JobThread::JobThread() : _state(std::make_shared<State>())
{
    // The thread shares the state, so it may outlive this object.
    std::thread([state = _state] {
        lower_thread_priority();
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(state->mutex);
                state->wake.wait(lock, [&] { return state->closed || !state->jobs.empty(); });
                // The wait also ends on closing, so an empty queue here means closed.
                if (state->jobs.empty())
                    return;  // closed, and nothing left to do
                job = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            // Runs with the mutex released, so a job may itself post.
            run_guarded("background job", job);
        }
    }).detach();
}

JobThread::~JobThread()
{
    {
        std::lock_guard guard(_state->mutex);
        _state->closed = true;
    }
    _state->wake.notify_one();
}

void JobThread::post(std::function<void()> job)
{
    {
        std::lock_guard guard(_state->mutex);
        _state->jobs.push_back(std::move(job));
    }
    _state->wake.notify_one();
}

}  // namespace sitelark
