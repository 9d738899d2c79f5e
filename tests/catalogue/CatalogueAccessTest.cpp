// Who may change a catalogue, and how it is read without being changed: the crawl lock held
// across processes, the read-only way of opening, read-only folders and the word given while
// another program holds the file's lock.
#include "catalogue/CrawlLock.h"
#include "catalogue/LinkDB.h"

#include "support/LockHolderChild.h"
#include "support/QueryColumn.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace sitelark {
namespace {

using test::exec_sql;
using test::query_column;
using test::TempDir;
namespace fs = std::filesystem;

// Only the URL varies between calls, so tests can tell rows apart by it and count them.
void insert(LinkDB& db, const std::string& url)
{
    db.insert_link(url, url, "https://shop.example/", "https://shop.example/", "shop.example",
                   "https", "/", "", "", "anchor", true, 1);
}

// Members are initialised in order, so `dir` must stay above `path`, which is built from it. The
// path names no file until a LinkDB creates it.
class CrawlLockTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("sitelark.db");
};

TEST_F(CrawlLockTest, AnotherProcessIsRefusedWithItsNameAndPidUntilItDies)
{
    // The holder has to be another process: within one process the lock is shared, as the next
    // test shows.
    test::LockHolderChild holder(CrawlLock::lock_path(path));
    try {
        CrawlLock lock(path);
        FAIL() << "taken while another process holds it";
    } catch (const CrawlLockHeld& e) {
        EXPECT_EQ(e.holder().pid, holder.pid());
        EXPECT_FALSE(e.holder().program.empty());  // this test program's name, as the child's
        // The closing bracket is part of the match, so pid 43 is not found in "(pid 431)".
        EXPECT_NE(std::string(e.what()).find("(pid " + std::to_string(holder.pid()) + ")"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    // A holder killed without a word leaves nothing behind that refuses the next one.
    holder.kill();
    EXPECT_NO_THROW(CrawlLock lock(path));
}

TEST_F(CrawlLockTest, TheCrawlsOfOneProcessShareTheLockUntilTheLastLetsGo)
{
    {
        // Creates the catalogue and closes it at once, so the link made below has a real file to
        // resolve to.
        LinkDB db(path);
    }
    // An optional lets the test destroy each lock at a chosen moment instead of at the end of the
    // scope.
    std::optional<CrawlLock> first(std::in_place, path);
    // Through a symbolic link the catalogue is the same, and so is its lock.
    fs::create_symlink(path, dir.file("link.db"));
    EXPECT_EQ(CrawlLock::lock_path(dir.file("link.db")), CrawlLock::lock_path(path));
    std::optional<CrawlLock> second(std::in_place, dir.file("link.db"));
    CrawlLock moved = std::move(*second);
    // `second` still contains a lock object, but an emptied one; destroying it must not release
    // what `moved` took over.
    second.reset();
    first.reset();
    // Still held: `moved` holds it.
    EXPECT_THROW(test::LockHolderChild other(CrawlLock::lock_path(path)), std::runtime_error);
    {
        // The last holder dies at the closing brace. `moved` lives on, so the child below also
        // proves that a moved-from lock holds nothing.
        const CrawlLock gone = std::move(moved);
    }
    EXPECT_NO_THROW(test::LockHolderChild other(CrawlLock::lock_path(path)));
}

// ---------------------------------------------------------------------------------------------

class ReadOnlyAccessTest : public ::testing::Test {
protected:
    TempDir dir;

    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        // Directory order is unspecified, so the names are sorted to let two listings be compared
        // with ==.
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ReadOnlyAccessTest, WhatIsNotACatalogueIsRefusedAndLeftAsItWas)
{
    const std::string empty = dir.file("empty.db");
    // SQLite accepts a file of zero bytes as an empty database, so this case is refused for its
    // missing table and not for its format.
    std::ofstream(empty).close();
    const std::string text = dir.file("text.db");
    std::ofstream(text) << "not a database at all, but long enough to look like one maybe\n";
    const std::string other = dir.file("other.db");
    exec_sql(other, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {dir.file("missing.db"), "no such file"},
        {empty, "holds no table links"},
        {text, "file is not a database"},
        {other, "holds no table links"},
    };
    // Taken after the three files are made and without missing.db, so the later comparison also
    // shows that the missing one was not created.
    const std::vector<std::string> before = files();
    for (const auto& c : cases) {
        try {
            LinkDB db(c.path, LinkDB::Access::read_only);
            // Not fatal, unlike FAIL(), so the remaining cases still run.
            ADD_FAILURE() << c.path << " was opened";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(files(), before);  // nothing made: no catalogue, no -wal, no -shm
    EXPECT_EQ(fs::file_size(empty), 0U);
    // Opening for writing turns a catalogue to WAL, so "delete" here shows that the refused file
    // was not converted.
    EXPECT_EQ(query_column(other, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    EXPECT_EQ(query_column(other, "SELECT name FROM sqlite_master"),
              std::vector<std::string>{"notes"});
}

TEST_F(ReadOnlyAccessTest, ACatalogueWrittenBeforeTheHistoryIsReadAsItIs)
{
    const std::string path = dir.file("old.db");
    {
        // The block closes this connection before the SQL below, because SQLite cannot leave WAL
        // mode while another connection is open.
        LinkDB db(path);
        insert(db, "https://shop.example/a");
    }
    // As an older version left it: no history tables, in the rollback journal.
    exec_sql(path,
             "DROP TABLE link_refs; DROP TABLE visits; DROP TABLE anchors; DROP TABLE crawls; "
             "PRAGMA journal_mode = DELETE");
    // Reads the names afresh at each call; sqlite_master lists indexes too, so an added index
    // would also show.
    const auto schema = [&] {
        return query_column(path, "SELECT name FROM sqlite_master ORDER BY name");
    };
    const std::vector<std::string> tables = schema();
    {
        LinkDB db(path, LinkDB::Access::read_only);
        EXPECT_TRUE(db.read_only());
        EXPECT_EQ(db.fetch_all().size(), 1U);
        EXPECT_FALSE(db.empty());
        EXPECT_THROW(insert(db, "https://shop.example/b"), DatabaseError);
        EXPECT_THROW(db.reset(), DatabaseError);
    }
    EXPECT_EQ(schema(), tables);
    EXPECT_EQ(query_column(path, "PRAGMA journal_mode"), std::vector<std::string>{"delete"});
    // Counted over a separate connection: the refused insert added nothing and the refused reset
    // removed nothing.
    EXPECT_EQ(query_column(path, "SELECT COUNT(*) FROM links"), std::vector<std::string>{"1"});
}

TEST_F(ReadOnlyAccessTest, AWalCatalogueIsReadWithoutLeavingFilesBesideIt)
{
    const std::string path = dir.file("sitelark.db");
    {
        LinkDB db(path);
        insert(db, "https://shop.example/a");
    }
    // SQLite removes -wal and -shm when the last connection closes cleanly, so this listing is
    // taken with no connection open.
    const std::vector<std::string> before = files();
    {
        LinkDB db(path, LinkDB::Access::read_only);
        EXPECT_EQ(db.fetch_all().size(), 1U);
    }
    EXPECT_EQ(files(), before);
    // Beside a program that has it open, its files are left to it.
    LinkDB writer(path);
    {
        LinkDB db(path, LinkDB::Access::read_only);
        EXPECT_EQ(db.fetch_all().size(), 1U);
    }
    // Had the reader removed the -wal or -shm in use on closing, the writer could not carry on;
    // the total of 2 shows both its rows.
    insert(writer, "https://shop.example/b");
    EXPECT_EQ(writer.counts().total, 2);
}

TEST_F(ReadOnlyAccessTest, AWalCatalogueInAFolderThisUserMayNotWriteIsRead)
{
    const std::string path = dir.file("sitelark.db");
    {
        LinkDB db(path);
        insert(db, "https://shop.example/a");
        insert(db, "https://shop.example/b");
    }
    ASSERT_EQ(query_column(path, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // Without an existing -shm the reader would normally have to create one, which the folder's
    // mode is about to forbid.
    ASSERT_FALSE(fs::exists(path + "-shm"));
    // Mode 555, as a folder of another user's: no -wal or -shm can be made in it.
    ::chmod(dir.path().c_str(), 0555);
    const int code = test::run_as_stranger([&] {
        // Asking for read_write must also end in a read-only catalogue here, with both rows
        // readable.
        for (const auto access : {LinkDB::Access::read_write, LinkDB::Access::read_only}) {
            LinkDB db(path, access);
            if (!db.read_only() || db.fetch_all().size() != 2 || db.counts().total != 2)
                return 2;
        }
        return 0;
    });
    ::chmod(dir.path().c_str(), 0700);
    if (code == test::NO_READ_ONLY_MOUNT)
        GTEST_SKIP() << "no user namespace can be made here";
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(path + "-wal"));
}

// ---------------------------------------------------------------------------------------------

TEST(WaitNoticeTest, AWaitForAnotherProgramsLockIsToldAtOnceAndStillWaited)
{
    TempDir dir;
    const std::string path = dir.file("sitelark.db");
    // The notice arrives on the thread that waits for the lock, while the main thread polls the
    // list. Both objects are declared before `db`, whose callback refers to them.
    std::mutex mutex;
    std::vector<std::string> told;
    LinkDB db(path, LinkDB::Access::read_write, [&](const std::string& message) {
        const std::lock_guard guard(mutex);
        told.push_back(message);
    });
    insert(db, "https://shop.example/a");

    // Another connection, as another program's, holds the write lock.
    test::OtherConnection other(path);
    other.exec("BEGIN EXCLUSIVE");
    std::atomic<bool> written{false};
    // The insert blocks until the COMMIT below, so it needs a thread of its own.
    std::thread writer([&] {
        insert(db, "https://shop.example/b");
        written = true;
    });
    // The deadline keeps a missing notice from hanging the test; the count asserted at the end
    // then fails instead.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const auto told_count = [&] {
        const std::lock_guard guard(mutex);
        return told.size();
    };
    while (told_count() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(written);  // told while it waits
    // Must come before the join: the writer waits for this lock, and joining first would leave
    // both waiting.
    other.exec("COMMIT");
    other.close();
    writer.join();
    EXPECT_TRUE(written);
    // One notice for the whole wait, and none for the first insert, which met no lock. After the
    // join the list can be read without the mutex.
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told.front(), "waiting for " + path + ": another program holds its lock");
    EXPECT_EQ(db.counts().total, 2);
}

}  // namespace
}  // namespace sitelark
