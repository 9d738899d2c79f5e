#pragma once

namespace sitelark {

/// Raises the soft limit on open file descriptors to the hard limit, so that a crawl with many
/// workers (each holding a connection and libcurl's own descriptors) does not run out. Call
/// once at program start, before threads are started. Returns the soft limit in force
/// afterwards (LONG_MAX when unlimited, -1 when it cannot be read); throws nothing.
long raise_descriptor_limit() noexcept;

/// Whether the process cannot open another file descriptor right now (EMFILE or ENFILE).
/// Opens and closes one descriptor to find out. Any thread; throws nothing.
bool descriptors_exhausted() noexcept;

/// Whether `error` (an errno value) means that the process or the system ran out of file
/// descriptors.
bool is_descriptor_exhaustion(int error) noexcept;

}  // namespace sitelark
