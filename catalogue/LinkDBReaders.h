#pragma once

// The reading connections of a LinkDB, shared by its own source files only.

#include "catalogue/Connection.h"
#include "catalogue/LinkDB.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sitelark {

// Reading connections, one per reading thread, made on first use and closed with the store.
// A thread's connection is only ever used by that thread.
class LinkDB::Readers {
public:
    std::mutex mutex;
    std::unordered_map<std::thread::id, std::unique_ptr<Connection>> by_thread;
    // The connections of the look-ups made before an insert, lent to one thread at a time: a
    // look-up is short, so a few serve any number of workers, and a crawl's memory does not grow
    // with its workers (each connection keeps its schema, statements and cache). No memory
    // mapping, since the file grows at every checkpoint of a crawl and a mapping would then be
    // remapped and faulted in again; a small cache, since every commit empties it anyway.
    std::condition_variable returned;
    std::vector<std::unique_ptr<Connection>> idle;
    std::size_t lookups = 0;  // made so far, idle or lent
};

}  // namespace sitelark
