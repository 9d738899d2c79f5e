#include "app/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace sitelark {
namespace {

// Nice 10 weighs about a tenth of nice 0 with the kernel's scheduler.
constexpr int BACKGROUND_NICENESS = 10;
constexpr int MOST_NICE = 19;

}  // namespace

void lower_thread_priority() noexcept
{
    // On Linux the nice value belongs to the thread: PRIO_PROCESS with a thread id sets only it.
    const auto self = static_cast<id_t>(gettid());
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0)
        return;
    const int wanted =
        now + BACKGROUND_NICENESS < MOST_NICE ? now + BACKGROUND_NICENESS : MOST_NICE;
    if (wanted > now)
        setpriority(PRIO_PROCESS, self, wanted);
}

}  // namespace sitelark
