#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

namespace sitelark {

/// Memory for one HTML parse, handed to gumbo as its allocator. Gumbo frees its tree
/// recursively, which overflows the stack on deeply nested pages, so its deallocations are
/// ignored and everything is released at once when the arena goes. Blocks have malloc's
/// alignment. The arena also bounds the parse: past its memory or CPU-time limit, once it is
/// cancelled, when memory runs out, or when gumbo fails one of its assertions (it calls
/// abort()), the parse is left by a long jump to the point set up by `parse_guarded`. One arena
/// serves one parse on one thread.
class ParseArena {
public:
    /// Why a guarded parse stopped early.
    enum class Stop { none, memory_limit, time_limit, out_of_memory, parser_abort, cancelled };

    /// `cancel`, when given, ends the parse once it is set (looked at as often as the clock).
    ParseArena(std::size_t max_bytes, std::chrono::nanoseconds max_cpu_time,
               const std::atomic<bool>* cancel = nullptr);
    ~ParseArena();

    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    /// Gumbo's allocator and deallocator; `userdata` is the arena.
    static void* allocate(void* userdata, std::size_t size);
    static void deallocate(void* userdata, void* pointer);

    /// Calls `parse(argument)` so that a stop inside it returns here: returns what `parse`
    /// returned, or null after a stop (see `stop`). `parse` must not hold objects with
    /// destructors while it may allocate or abort (a C function does not). The first call in
    /// the process installs a SIGABRT handler that leaves the guarded parse of the aborting
    /// thread, and otherwise hands the signal on to the handler it replaced.
    void* parse_guarded(void* (*parse)(void*), void* argument);

    /// Why the last guarded parse stopped, or Stop::none.
    Stop stop() const { return _stop; }

    /// The memory limit in bytes.
    std::size_t max_bytes() const { return _max_bytes; }

private:
    friend struct AbortGuard;

    void* _allocate(std::size_t size);
    void* _new_block(std::size_t size, bool regular);
    [[noreturn]] void _leave(Stop reason);
    bool _over_time() const;
    bool _cancelled() const { return _cancel != nullptr && _cancel->load(); }

    std::vector<void*> _regular_chunks;
    std::vector<void*> _large_blocks;
    std::byte* _next = nullptr;
    std::size_t _left = 0;
    std::size_t _reserved = 0;
    std::size_t _max_bytes;
    std::chrono::nanoseconds _cpu_deadline;
    const std::atomic<bool>* _cancel;
    unsigned _allocations = 0;
    Stop _stop = Stop::none;
    void* _exit = nullptr;  // the sigjmp_buf of the running parse_guarded, if any
};

}  // namespace sitelark
