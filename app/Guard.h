#pragma once

#include <functional>

namespace sitelark {

/// Runs `body` and writes any exception it throws to the standard error stream as
/// "Sitelark: {where} failed: {message}", so that no exception crosses Qt's event loop. Never
/// throws; any thread.
void run_guarded(const char* where, const std::function<void()>& body) noexcept;

}  // namespace sitelark
