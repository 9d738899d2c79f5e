#include "crawler/PageWriter.h"

#include "support/QueryColumn.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

using test::query_column;

/// A page that catalogues one link and notes, when told it is stored, the link and whether
/// its row was created; the first page told also hands in a follow-up page.
class NotingJob : public PageJob {
public:
    NotingJob(PageWriter& writer, std::vector<std::string>& told, std::mutex& mutex,
              std::string url, bool follow_up = false)
        : _writer(writer),
          _told(told),
          _mutex(mutex),
          _url(std::move(url)),
          _follow_up(follow_up)
    {
        LinkDB::NewLink link;
        link.url = link.normalized_url = _url;
        link.link_type = "anchor";
        write.links.push_back(link);
    }

    void stored() noexcept override
    {
        {
            const std::lock_guard lock(_mutex);
            _told.push_back(_url + (write.error ? " failed" : write.created[0] ? " new" : " old"));
        }
        if (_follow_up)
            _writer.submit(std::make_unique<NotingJob>(_writer, _told, _mutex, _url + "/next"));
    }

private:
    PageWriter& _writer;
    std::vector<std::string>& _told;
    std::mutex& _mutex;
    std::string _url;
    bool _follow_up;
};

TEST(PageWriter, StoresPagesInTheirOrderAndFlushWaitsForThemAndTheirFollowUps)
{
    test::TempDir dir;
    const std::string path = dir.file("sitelark.db");
    LinkDB db(path);
    std::vector<std::string> told;
    std::mutex mutex;
    {
        PageWriter writer(db);
        writer.submit(std::make_unique<NotingJob>(writer, told, mutex, "https://a.example/", true));
        for (int i = 0; i < 200; ++i)
            writer.submit(std::make_unique<NotingJob>(
                writer, told, mutex, "https://b.example/" + std::to_string(i % 3)));
        writer.flush();
        const std::lock_guard lock(mutex);
        ASSERT_GE(told.size(), 201u);  // the follow-up may still be waiting
        EXPECT_EQ(told[0], "https://a.example/ new");
        // Told in the order handed in, each answer as if the pages were stored one by one.
        std::vector<std::string> others(told.begin() + 1, told.begin() + 201);
        std::erase(others, "https://a.example//next new");
        std::vector<std::string> expected;
        for (int i = 0; i < 200 && expected.size() < others.size(); ++i)
            expected.push_back("https://b.example/" + std::to_string(i % 3) +
                               (i < 3 ? " new" : " old"));
        EXPECT_EQ(others, expected);
        // What the writer was told about is committed: another connection reads it.
        EXPECT_GE(std::stoi(query_column(path, "SELECT COUNT(*) FROM links").at(0)), 4);
    }
    // Closing stores what was still waiting: the follow-up, however late it came.
    EXPECT_EQ(told.size(), 202u);
    EXPECT_NE(std::find(told.begin(), told.end(), "https://a.example//next new"), told.end());
    EXPECT_EQ(query_column(path, "SELECT COUNT(*) FROM links"), std::vector<std::string>{"5"});
}

/// A page whose stored() holds the writer until the gate opens; it asks for room first, which
/// on the writer's own thread never waits.
class GateJob : public PageJob {
public:
    GateJob(PageWriter& writer, std::promise<void>& entered, std::future<void> gate)
        : _writer(writer),
          _entered(entered),
          _gate(std::move(gate))
    {
    }
    void stored() noexcept override
    {
        _writer.wait_for_room();
        _entered.set_value();
        _gate.wait();
    }

private:
    PageWriter& _writer;
    std::promise<void>& _entered;
    std::future<void> _gate;
};

TEST(PageWriter, HandingInWaitsWhileTooManyPagesWaitForTheWriter)
{
    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    std::vector<std::string> told;
    std::mutex mutex;
    PageWriter writer(db);
    std::promise<void> entered;
    std::promise<void> gate;
    writer.submit(std::make_unique<GateJob>(writer, entered, gate.get_future()));
    entered.get_future().wait();
    // The writer now holds the gate's page; the others wait for it.
    for (std::size_t i = 0; i < PageWriter::MAX_WAITING; ++i)
        writer.submit(std::make_unique<NotingJob>(writer, told, mutex,
                                                  "https://a.example/" + std::to_string(i)));
    auto room = std::async(std::launch::async, [&] { writer.wait_for_room(); });
    EXPECT_EQ(room.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    gate.set_value();
    EXPECT_EQ(room.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    writer.flush();
    const std::lock_guard lock(mutex);
    EXPECT_EQ(told.size(), PageWriter::MAX_WAITING);
}

TEST(PageWriter, AGatheringWriterStoresWhatCameOnceNothingMoreComes)
{
    test::TempDir dir;
    LinkDB db(dir.file("sitelark.db"));
    std::vector<std::string> told;
    std::mutex mutex;
    std::atomic<int> asked{0};
    PageWriter writer(db, [&] {
        ++asked;
        return true;
    });
    writer.submit(std::make_unique<NotingJob>(writer, told, mutex, "https://a.example/"));
    // Nobody flushes: the writer waits for more pages a while, then stores the one it has.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (!told.empty() || std::chrono::steady_clock::now() > deadline)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(told, std::vector<std::string>{"https://a.example/ new"});
    }
    EXPECT_GE(asked.load(), 1);
    for (int i = 0; i < 3; ++i)
        writer.submit(std::make_unique<NotingJob>(writer, told, mutex,
                                                  "https://b.example/" + std::to_string(i)));
    writer.flush();
    const std::lock_guard lock(mutex);
    EXPECT_EQ(told.size(), 4u);
}

}  // namespace
}  // namespace sitelark
