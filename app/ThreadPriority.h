#pragma once

namespace sitelark {

/// Lowers the calling thread's scheduling priority (a higher nice value), so that the GUI thread
/// wins the CPU whenever it has work: with a hundred crawl workers busy on few cores, the event
/// loop would otherwise wait its turn behind them. Threads the caller starts later inherit the
/// lower priority. Best effort: a refusal leaves the priority as it was.
void lower_thread_priority() noexcept;

}  // namespace sitelark
