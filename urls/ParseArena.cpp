#include "urls/ParseArena.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>

namespace sitelark {
namespace {

constexpr std::size_t ALIGN = alignof(std::max_align_t);
constexpr std::size_t CHUNK_SIZE = 256 * 1024;
// A block above this size gets its own allocation rather than a fresh chunk.
constexpr std::size_t LARGE_BLOCK = CHUNK_SIZE / 4;
// Chunks kept between parses, so that the next parse does not fault in fresh pages. A small
// reserve shared by the whole process: with a hundred workers, a reserve per thread would keep
// a hundred times as much, and everything beyond it goes back after each page.
constexpr std::size_t MAX_CACHED_CHUNKS = 16;
// The clock is read once per this many allocations (and for every new chunk).
constexpr unsigned CLOCK_INTERVAL = 1024;

// Blocks are mapped and unmapped directly rather than taken from malloc: freed malloc memory
// stays with the allocating thread's arena, so with many workers the process would keep the
// peak of every worker's parses. An unmapped block goes back to the system at once.
void* map_block(std::size_t size)
{
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void unmap_block(void* block, std::size_t size)
{
    munmap(block, size);
}

// A large block starts with its mapped size; the caller gets the memory after that header.
void* map_large_block(std::size_t size)
{
    if (size > std::numeric_limits<std::size_t>::max() - ALIGN) {
        return nullptr;
    }
    void* base = map_block(size + ALIGN);
    if (base == nullptr) {
        return nullptr;
    }
    *static_cast<std::size_t*>(base) = size + ALIGN;
    return static_cast<std::byte*>(base) + ALIGN;
}

void unmap_large_block(void* block)
{
    void* base = static_cast<std::byte*>(block) - ALIGN;
    unmap_block(base, *static_cast<std::size_t*>(base));
}

struct ChunkCache {
    std::mutex mutex;
    std::vector<void*> chunks;

    ChunkCache() { chunks.reserve(MAX_CACHED_CHUNKS); }

    // Takes a kept chunk, or null when none is left.
    void* take()
    {
        const std::lock_guard lock(mutex);
        if (chunks.empty()) {
            return nullptr;
        }
        void* chunk = chunks.back();
        chunks.pop_back();
        return chunk;
    }

    // Keeps the chunk when there is room, else unmaps it; throws nothing.
    void give_back(void* chunk) noexcept
    {
        {
            const std::lock_guard lock(mutex);
            if (chunks.size() < chunks.capacity()) {
                chunks.push_back(chunk);  // within the reserved capacity: cannot throw
                return;
            }
        }
        unmap_block(chunk, CHUNK_SIZE);
    }
};

// Made on first use and never destroyed, so that a parse still running at exit can use it.
ChunkCache& chunk_cache()
{
    static ChunkCache* const cache = new ChunkCache;
    return *cache;
}

std::chrono::nanoseconds thread_cpu_time()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

ParseArena::ParseArena(std::size_t max_bytes, std::chrono::nanoseconds max_cpu_time,
                       const std::atomic<bool>* cancel)
    : _max_bytes(max_bytes),
      _cpu_deadline(thread_cpu_time()),
      _cancel(cancel)
{
    _cpu_deadline = max_cpu_time >= std::chrono::nanoseconds::max() - _cpu_deadline
                        ? std::chrono::nanoseconds::max()
                        : _cpu_deadline + max_cpu_time;
    chunk_cache();  // set up before any parse, so that returning chunks later cannot fail
    _regular_chunks.reserve(64);
}

ParseArena::~ParseArena()
{
    ChunkCache& cache = chunk_cache();
    for (void* chunk : _regular_chunks) {
        cache.give_back(chunk);
    }
    for (void* block : _large_blocks) {
        unmap_large_block(block);
    }
}

void* ParseArena::allocate(void* userdata, std::size_t size)
{
    return static_cast<ParseArena*>(userdata)->_allocate(size);
}

void ParseArena::deallocate(void* /*userdata*/, void* /*pointer*/) {}

/// Turns gumbo's failed assertions into a stop of the parse: glibc's abort() raises SIGABRT
/// with its lock released, so a handler that jumps out leaves the process as it was, apart from
/// the assertion's message on standard error.
struct AbortGuard {
    static inline thread_local ParseArena* active = nullptr;
    static inline struct sigaction previous {
    };

    static void install()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction action {};
            action.sa_sigaction = &on_abort;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGABRT, &action, &previous);
        });
    }

    static void on_abort(int signal, siginfo_t* info, void* context)
    {
        if (ParseArena* arena = active) {
            active = nullptr;
            arena->_leave(ParseArena::Stop::parser_abort);
        }
        if ((previous.sa_flags & SA_SIGINFO) != 0) {
            if (previous.sa_sigaction != nullptr) {
                previous.sa_sigaction(signal, info, context);
            }
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
        }
        // Returning lets abort() go on to end the process.
    }
};

void* ParseArena::parse_guarded(void* (*parse)(void*), void* argument)
{
    AbortGuard::install();
    sigjmp_buf landing;
    _stop = Stop::none;
    // Nothing in this frame lives across the jump; the arena's members are in memory. The
    // signal mask is saved, since a jump out of the SIGABRT handler skips its restoration.
    if (sigsetjmp(landing, 1) != 0) {
        _exit = nullptr;
        AbortGuard::active = nullptr;
        return nullptr;
    }
    _exit = &landing;
    AbortGuard::active = this;
    void* result = parse(argument);
    AbortGuard::active = nullptr;
    _exit = nullptr;
    return result;
}

void* ParseArena::_allocate(std::size_t size)
{
    if (++_allocations % CLOCK_INTERVAL == 0) {
        if (_cancelled()) {
            _leave(Stop::cancelled);
        }
        if (_over_time()) {
            _leave(Stop::time_limit);
        }
    }
    if (size > std::numeric_limits<std::size_t>::max() - ALIGN) {
        _leave(Stop::out_of_memory);
    }
    size = std::max((size + ALIGN - 1) & ~(ALIGN - 1), ALIGN);
    if (size > _left) {
        if (size > LARGE_BLOCK) {
            return _new_block(size, false);  // keeps the rest of the current chunk in use
        }
        _next = static_cast<std::byte*>(_new_block(CHUNK_SIZE, true));
        _left = CHUNK_SIZE;
    }
    void* result = _next;
    _next += size;
    _left -= size;
    return result;
}

void* ParseArena::_new_block(std::size_t size, bool regular)
{
    if (size > _max_bytes - std::min(_reserved, _max_bytes)) {
        _leave(Stop::memory_limit);
    }
    if (_cancelled()) {
        _leave(Stop::cancelled);
    }
    if (_over_time()) {
        _leave(Stop::time_limit);
    }
    std::vector<void*>& owner = regular ? _regular_chunks : _large_blocks;
    bool failed = false;
    try {
        if (owner.size() == owner.capacity()) {
            owner.reserve(std::max<std::size_t>(16, owner.size() * 2));
        }
    } catch (const std::bad_alloc&) {
        failed = true;  // leave outside the handler, so that no exception stays in flight
    }
    if (failed) {
        _leave(Stop::out_of_memory);
    }

    void* block = regular ? chunk_cache().take() : nullptr;
    if (block == nullptr) {
        block = regular ? map_block(size) : map_large_block(size);
        if (block == nullptr) {
            _leave(Stop::out_of_memory);
        }
    }
    owner.push_back(block);  // within the reserved capacity
    _reserved += size;
    return block;
}

void ParseArena::_leave(Stop reason)
{
    _stop = reason;
    if (_exit == nullptr) {
        std::abort();  // gumbo cannot take a null block, and there is nowhere to return to
    }
    AbortGuard::active = nullptr;
    siglongjmp(*static_cast<sigjmp_buf*>(_exit), 1);
}

bool ParseArena::_over_time() const
{
    return thread_cpu_time() > _cpu_deadline;
}

}  // namespace sitelark
