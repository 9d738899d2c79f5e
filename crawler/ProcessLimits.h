#pragma once

namespace sitelark {

/// Raises the soft limit on open file descriptors to the hard limit, so that a crawl with many
/// workers (each holding a connection and libcurl's own descriptors) does not run out. Call
/// once at program start, before threads are started. Returns the soft limit in force
/// afterwards (LONG_MAX when unlimited, -1 when it cannot be read); throws nothing.
long raise_descriptor_limit() noexcept;

/// Bounds the heap's arenas to one a processor (at least two), where glibc makes up to eight a
/// processor, one for each thread that meets another in the allocator. A crawl's workers and its
/// writer free what other threads allocated, and each arena keeps what was freed in it for its
/// own threads: with thirteen arenas a crawl of 300,000 URLs kept 30 MiB free beside 20 MiB in
/// use, each arena a few MiB. Small blocks come from each thread's own cache without the arena's
/// lock, so fewer arenas cost little. Call once at program start, before threads are started (a
/// library leaves the allocator of its user's process alone); throws nothing.
void limit_malloc_arenas() noexcept;

/// Whether the process cannot open another file descriptor right now (EMFILE or ENFILE).
/// Opens and closes one descriptor to find out. Any thread; throws nothing.
bool descriptors_exhausted() noexcept;

/// Whether `error` (an errno value) means that the process or the system ran out of file
/// descriptors.
bool is_descriptor_exhaustion(int error) noexcept;

}  // namespace sitelark
