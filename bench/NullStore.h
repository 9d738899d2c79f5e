#pragma once

// A store of a crawl's pages that costs next to nothing, for the crawl benchmark's limit run
// only: crawl_driver_nullstore diverts its catalogue's pages here (LinkDB::divert_pages), so that
// the same engine crawls with a store that keeps its rows in a hash table under the catalogue's
// write lock and never touches a file. It keeps what the engine relies on (a link created exactly
// once; visits and counts) and nothing more: the pages' history writes (PageWrite::also) are not
// made, so they cost nothing, like the rows. The crawl's other writes (its record in `crawls`)
// go to the catalogue's file.

#include "catalogue/PageStore.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace sitelark::bench {

class NullStore final : public PageStore {
public:
    /// `lock` is taken as the catalogue's writes take it (the driver times it).
    explicit NullStore(std::mutex& lock) : _lock(lock) {}

    void store_pages(const std::vector<LinkDB::PageWrite*>& pages) override;
    std::vector<LinkDB::Found> stored_already(
        const std::vector<LinkDB::LinkKey>& links) const override;
    Counts counts() const override;
    bool empty() const override;

private:
    struct Row {
        bool internal = false;
        bool visited = false;
        bool ok = false;
        bool error = false;
    };

    // Under the lock.
    bool _insert(std::string_view url, std::string_view normalized_url, bool is_internal);

    std::mutex& _lock;
    std::unordered_set<std::string> _urls;
    std::unordered_map<std::string, Row> _by_normalized;
};

}  // namespace sitelark::bench
