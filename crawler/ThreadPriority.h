#pragma once

namespace sitelark {

/// Nice steps that put a thread a little behind the others: nice 3 weighs about half of nice 0
/// with the kernel's scheduler. Enough for a thread at nice 0 that wakes with work to win the
/// processor, little enough that the lowered threads still get their share beside other
/// programs at nice 0 (nice 19 would leave them a seventieth of it, and a crawl beside any busy
/// process would mostly wait).
inline constexpr int BACKGROUND_NICENESS = 3;
/// The highest nice value there is, the lowest priority.
inline constexpr int MOST_NICE = 19;

/// Lowers the calling thread's scheduling priority by `steps` (a higher nice value, at most
/// MOST_NICE). The window's background threads take BACKGROUND_NICENESS, so that the GUI thread
/// wins the processor whenever it has work: with a hundred crawl workers busy on few cores, the
/// event loop would otherwise wait its turn behind them. Threads the caller starts later inherit
/// the lower priority. Best effort: a refusal leaves the priority as it was.
void lower_thread_priority(int steps = BACKGROUND_NICENESS) noexcept;

}  // namespace sitelark
