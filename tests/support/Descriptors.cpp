/*
 * Makes the process run short of descriptors by lowering its soft limit and opening /dev/null
 * until open() fails, then undoes both on destruction.
 */
#include "support/Descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace sitelark::test {

DescriptorLimit::DescriptorLimit(rlim_t soft)
{
    if (getrlimit(RLIMIT_NOFILE, &_saved) != 0)
        throw std::runtime_error("getrlimit(RLIMIT_NOFILE) failed");
    // Starting from the saved pair leaves the hard limit alone, so the destructor can raise the
    // soft one again.
    rlimit lowered = _saved;
    lowered.rlim_cur = soft;
    if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
        throw std::runtime_error("setrlimit(RLIMIT_NOFILE) failed");
}

DescriptorLimit::~DescriptorLimit()
{
    give_back();
    setrlimit(RLIMIT_NOFILE, &_saved);
}

void DescriptorLimit::exhaust()
{
    for (;;) {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        _taken.push_back(fd);
    }
}

void DescriptorLimit::give_back()
{
    for (int fd : _taken)
        close(fd);
    _taken.clear();
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    // The directory stream's own descriptor is among the entries counted, on each call alike.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

}  // namespace sitelark::test
