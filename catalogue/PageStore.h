#pragma once

#include "catalogue/LinkDB.h"

#include <vector>

namespace sitelark {

/// Where a crawl's pages go in place of the catalogue's file, once LinkDB::divert_pages is given
/// one: the operations a crawl makes for every page, and the counts it reads of them. For the
/// crawl benchmark's limit run (bench/NullStore), which measures the crawl without the cost of
/// the file; each operation keeps the contract of the LinkDB operation of the same name. Any
/// thread.
class PageStore {
public:
    virtual ~PageStore() = default;

    virtual void store_pages(const std::vector<LinkDB::PageWrite*>& pages) = 0;
    virtual std::vector<LinkDB::Found> stored_already(
        const std::vector<LinkDB::LinkKey>& links) const = 0;
    virtual Counts counts() const = 0;
    virtual bool empty() const = 0;
};

}  // namespace sitelark
