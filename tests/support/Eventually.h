#pragma once

#include <chrono>
#include <thread>

namespace sitelark::test {

/// Waits until `condition` holds, checking every 5 ms for at most 5 s; the last check's answer.
template <typename F>
bool eventually(F condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace sitelark::test
