#include "crawler/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace sitelark {

void lower_thread_priority(int steps) noexcept
{
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id sets only it.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0)
        return;
    const int wanted = now + steps < MOST_NICE ? now + steps : MOST_NICE;
    if (wanted > now)
        setpriority(PRIO_PROCESS, self, wanted);
}

}  // namespace sitelark
