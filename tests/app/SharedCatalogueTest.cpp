// The window beside other processes on its catalogue: Start Crawl and Clear Database are
// refused while another process crawls into it, and the window's crawl keeps others out; a wait
// for another program's SQLite lock is said in the activity log.
#include "WindowFixture.h"

#include "catalogue/CrawlLock.h"
#include "support/LocalSite.h"
#include "support/LockHolderChild.h"
#include "support/QueryColumn.h"

#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace sitelark;
using namespace sitelark::test;

// Each test has a working folder of its own with a freshly written catalogue, so locks and rows
// from one test cannot reach the next.
class SharedCatalogueTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(_folder.enter());
        write_catalogue();
    }
    void cleanup() { _folder.leave(); }

    void refuses_to_crawl_or_clear_while_another_process_crawls()
    {
        Window w;
        // Held in an optional so that the test can end the other process midway with reset().
        std::optional<LockHolderChild> holder(std::in_place, CrawlLock::lock_path(DB_FILE));
        // A seed is filled in so that an empty entry cannot be what stops the crawl.
        w.find<QLineEdit>("seed_entry")->setText(QStringLiteral("http://127.0.0.1:1/"));
        const QString held = QStringLiteral(
            "The catalogue sitelark.db is in use: %1 (pid %2) is crawling into it or clearing "
            "it. It can be browsed, filtered and exported, but not %3 until that is done.");
        // The expected name is this test program's own, cut to the 15 characters Linux keeps of a
        // command name: "SharedCatalogueTest" would become "SharedCatalogue".
        const QString program = QString::fromLatin1(program_invocation_short_name).left(15);
        for (const auto& [button, command] :
             {std::pair{"start_button", "crawled into"}, std::pair{"clear_button", "cleared"}}) {
            w.dialogs.expect(Kind::warning);
            w.find<QPushButton>(button)->click();
            QVERIFY(w.dialogs.all_shown());
            QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Sitelark"));
            // Each arg() fills the lowest-numbered marker left, so the order must stay program,
            // pid, command.
            QCOMPARE(w.dialogs.shown().back().text,
                     held.arg(program).arg(holder->pid()).arg(QLatin1String(command)));
        }
        QVERIFY(!w.app.is_crawling.load());
        QCOMPARE(w.app.db.counts().total, 4);
        // Reading goes on.
        w.app.refresh_table();
        QCOMPARE(w.model().rowCount(), 4);
        // One line is from opening the window and one from the refresh above; the refusals add
        // none.
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n[view] links loaded\n"));

        // A holder that was killed blocks nothing.
        holder.reset();
        // The same button now asks for confirmation instead of warning, and the scripted yes
        // empties the catalogue.
        w.dialogs.expect(Kind::question, {}, true);
        w.find<QPushButton>("clear_button")->click();
        QCOMPARE(w.app.db.counts().total, 0);
    }

    void keeps_other_processes_out_while_it_crawls()
    {
        LocalSite site;
        std::mutex mutex;
        std::condition_variable cv;
        bool release = false;
        site.page("/", "<a href=\"/slow\">slow</a>");
        site.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            // The wait is bounded, so a test that fails before the release does not leave the
            // server's thread waiting for good.
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            res.set_content("<p>done</p>", "text/html");
        });
        site.start();
        Window w;
        w.find<QLineEdit>("seed_entry")->setText(QString::fromStdString(site.url("/slow")));
        w.find<QPushButton>("start_button")->click();
        // The page has been asked for but cannot answer before release is set, so the crawl is in
        // flight during the next check.
        QTRY_VERIFY(site.hits("/slow") == 1);
        // The child's constructor throws when it cannot take the lock, which shows that the
        // window's crawl holds it.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 LockHolderChild(CrawlLock::lock_path(DB_FILE)));
        {
            // Set under the mutex, so the change cannot fall between the handler's test of the
            // flag and its going to sleep.
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        QTRY_VERIFY(w.log().contains(QStringLiteral("[done] crawl finished")));
        // Given back once the crawl thread ended.
        QTRY_VERIFY_WITH_TIMEOUT(
            [] {
                // The lock may be freed a little after the log line, so this is polled. Each try
                // starts a child, and one that gets the lock gives it up again at the end of the
                // scope.
                try {
                    LockHolderChild other(CrawlLock::lock_path(DB_FILE));
                    return true;
                } catch (const std::runtime_error&) {
                    return false;
                }
            }(),
            10000);
    }

    void says_in_the_log_that_it_waits_for_another_programs_lock()
    {
        Window w;
        test::OtherConnection other(DB_FILE);
        // Takes SQLite's lock at once without changing a row, so clearing has to wait for it.
        other.exec("BEGIN EXCLUSIVE");
        // The lock must be released from a second thread, because the click below does not return
        // until the catalogue is cleared.
        std::thread later([&other] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            other.close();  // ends the transaction, which wrote nothing
        });
        w.dialogs.expect(Kind::question, {}, true);
        w.find<QPushButton>("clear_button")->click();  // waits for the lock, then clears
        later.join();
        QTRY_COMPARE(w.log(),
                     QStringLiteral("[view] links loaded\n"
                                    "[db] waiting for sitelark.db: another program holds its lock\n"
                                    "[view] links loaded\n[db] cleared\n"));
        QCOMPARE(w.app.db.counts().total, 0);
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(SharedCatalogueTest)
#include "SharedCatalogueTest.moc"
