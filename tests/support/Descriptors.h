#pragma once

#include <sys/resource.h>

#include <vector>

namespace sitelark::test {

/// Lowers the process's soft limit on open file descriptors for the life of the object, and
/// can take every descriptor left; the destructor closes what it took and restores the limit.
class DescriptorLimit {
public:
    /// Sets the soft limit to `soft`; throws std::runtime_error when it cannot.
    explicit DescriptorLimit(rlim_t soft);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    /// Opens descriptors until the process has none left.
    void exhaust();
    /// Closes the descriptors that exhaust() took.
    void give_back();

private:
    rlimit _saved{};
    std::vector<int> _taken;
};

/// The number of descriptors the process has open.
std::size_t open_descriptors();

}  // namespace sitelark::test
