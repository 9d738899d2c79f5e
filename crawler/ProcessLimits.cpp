/*
 * Raises or bounds what the process may use of descriptors and malloc arenas, and probes whether
 * descriptors have run out.
 */
#include "crawler/ProcessLimits.h"

#include <malloc.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

namespace sitelark {

long raise_descriptor_limit() noexcept
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // rlim_t is unsigned: a larger value could turn negative in the cast and pass for the -1 of a
    // failure.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > std::numeric_limits<long>::max())
        return std::numeric_limits<long>::max();
    return static_cast<long>(limit.rlim_cur);
}

void limit_malloc_arenas() noexcept
{
    const unsigned processors = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, which the clamp turns into 2.
    mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(processors, 2u, 64u)));
}

bool descriptors_exhausted() noexcept
{
    // Restored at the end, so that a caller can probe after a failed call and still read that
    // call's errno.
    const int saved = errno;
    // An eventfd takes a descriptor and nothing else: no file system, no network.
    const int fd = eventfd(0, EFD_CLOEXEC);
    const bool exhausted = fd < 0 && is_descriptor_exhaustion(errno);
    if (fd >= 0)
        close(fd);
    errno = saved;
    return exhausted;
}

bool is_descriptor_exhaustion(int error) noexcept
{
    return error == EMFILE || error == ENFILE;
}

}  // namespace sitelark
