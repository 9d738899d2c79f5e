#pragma once

#include "catalogue/LinkDB.h"
#include "crawler/SpiderEngine.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sitelark::test {

/// Collects the engine's log lines and the names and nice values of the threads that wrote them.
class LogSink {
public:
    SpiderEngine::UiCallback callback();
    std::vector<std::string> lines() const;
    std::set<std::string> thread_names() const;
    /// Each writing thread's nice value when it last wrote, by thread name.
    std::map<std::string, int> thread_niceness() const;
    bool contains(const std::string& line) const;
    /// Lines that start with `prefix`.
    std::size_t count(const std::string& prefix) const;

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _lines;
    std::map<std::string, int> _threads;
};

/// A catalogue in a fresh folder, a local site and a log for one engine test.
class CrawlTest : public ::testing::Test {
protected:
    TempDir dir;
    LocalSite site;
    LinkDB db{dir.file("sitelark.db")};
    LogSink log;

    /// Runs a whole crawl (start then join) from `seed` on the site.
    void crawl(const std::string& seed, bool follow_external = false, int workers = 4,
               int max_depth = 25);
    /// The catalogue's rows by `url`.
    std::map<std::string, LinkRow> rows() const;
    /// Runs `sql` on a separate connection to the catalogue file.
    void exec_sql(const std::string& sql) const;
};

/// A page with anchors to `hrefs`.
std::string page_with_links(const std::vector<std::string>& hrefs);

}  // namespace sitelark::test
