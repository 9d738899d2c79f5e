#pragma once

#include <stdexcept>

namespace sitelark {

/// A failure of the program's own work: each library throws a subclass of its own (a catalogue,
/// a request, a crawl, a page, an export or a launch that failed), so that a caller can catch
/// them all in one place. The message says what was attempted and why it failed. Any thread.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace sitelark
