#include "CrawlFixture.h"

#include "support/QueryColumn.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sitelark::test {

SpiderEngine::UiCallback LogSink::callback()
{
    return [this](const std::string& line) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        const int niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        std::lock_guard lock(_mutex);
        _lines.push_back(line);
        _threads[name] = niceness;
    };
}

std::vector<std::string> LogSink::lines() const
{
    std::lock_guard lock(_mutex);
    return _lines;
}

std::set<std::string> LogSink::thread_names() const
{
    std::set<std::string> names;
    for (const auto& [name, niceness] : thread_niceness())
        names.insert(name);
    return names;
}

std::map<std::string, int> LogSink::thread_niceness() const
{
    std::lock_guard lock(_mutex);
    return _threads;
}

bool LogSink::contains(const std::string& line) const
{
    std::lock_guard lock(_mutex);
    return std::find(_lines.begin(), _lines.end(), line) != _lines.end();
}

std::size_t LogSink::count(const std::string& prefix) const
{
    std::lock_guard lock(_mutex);
    return static_cast<std::size_t>(std::count_if(
        _lines.begin(), _lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

void CrawlTest::crawl(const std::string& seed, bool follow_external, int workers, int max_depth)
{
    SpiderEngine engine(
        db, seed,
        {.workers = workers,
         .max_depth = max_depth,
         .external = follow_external ? ExternalLinks::follow : ExternalLinks::ignore},
        log.callback());
    engine.start();
    engine.join();
}

std::map<std::string, LinkRow> CrawlTest::rows() const
{
    std::map<std::string, LinkRow> out;
    for (LinkRow& row : db.fetch_all())
        out.emplace(std::string(row["url"].as_text()), std::move(row));
    return out;
}

void CrawlTest::exec_sql(const std::string& sql) const
{
    test::exec_sql(dir.file("sitelark.db"), sql);
}

std::string page_with_links(const std::vector<std::string>& hrefs)
{
    std::string html = "<!doctype html><html><body>";
    for (const std::string& href : hrefs)
        html += "<a href=\"" + href + "\">x</a>\n";
    return html + "</body></html>";
}

}  // namespace sitelark::test
