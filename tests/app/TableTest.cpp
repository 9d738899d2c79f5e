// The link table and the activity log: filtering, selection and re-selection, the detail and
// statistics lines, the log pump and its counts, and failures in event handlers.
#include "WindowFixture.h"
#include "app/CatalogueReader.h"
#include "app/JobThread.h"
#include "app/Theme.h"
#include "support/QueryColumn.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>

#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace sitelark;
using namespace sitelark::test;

// Tests of the window fill the catalogue first, where they need rows, and then act through its
// widgets. Two tests near the end use CatalogueReader and JobThread directly, without a window.
// Log lines and background reads arrive through the event loop, so they are awaited with the QTRY
// macros.
class TableTest : public QObject {
    Q_OBJECT

private slots:
    // The theme belongs to the application, so it is applied once, before any window is made.
    void initTestCase() { apply_dark_hacker_theme(*qApp); }
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void detail_line_follows_selection()
    {
        write_catalogue();
        Window w;
        w.select(0);
        QCOMPARE(w.app.status_detail_var(),
                 QStringLiteral("Selected URL: https://example.test/ | Source: seed | Type: seed "
                                "| Status: 200"));
        // This row has no status code yet, so the line ends after the label.
        w.select(1);
        QCOMPARE(w.app.status_detail_var(),
                 QStringLiteral("Selected URL: https://example.test/about | Source: "
                                "https://example.test/ | Type: anchor | Status: "));
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/about"));
        QCOMPARE(w.app.get_selected_source_url(), QStringLiteral("https://example.test/"));
        w.app.tree->clearSelection();
        QCOMPARE(w.app.status_detail_var(), QStringLiteral("No link selected."));
        QCOMPARE(w.app.get_selected_values(), std::nullopt);
        QCOMPARE(w.app.get_selected_url(), std::nullopt);
        QCOMPARE(w.app.get_selected_source_url(), std::nullopt);
    }

    void source_accessor_treats_empty_as_absent()
    {
        {
            // The inner scope closes this connection before the window opens the catalogue.
            LinkDB db(DB_FILE);
            add_link(db, "https://example.test/x", "", "anchor", true, 1);
        }
        Window w;
        w.select(0);
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/x"));
        QCOMPARE(w.app.get_selected_source_url(), std::nullopt);
    }

    // The ids are those of the four rows from write_catalogue, in table order. An empty list means
    // that the filter hides everything.
    void filters_on_key_release_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("blanks show all") << "   " << QList<int>{1, 2, 3, 4};
        QTest::newRow("trimmed") << "  about\t" << QList<int>{2};
        QTest::newRow("ASCII ignores case") << "ABOUT" << QList<int>{2};
        QTest::newRow("content type") << "image/PNG" << QList<int>{4};
        QTest::newRow("error text") << "timed out" << QList<int>{3};
        // Only ASCII letters are folded. "CAFÉ" fails on its last letter, while "CAFé" in the next
        // row matches the stored "café" because just C, A and F differ in case.
        QTest::newRow("other letters keep case") << "CAFÉ" << QList<int>{};
        QTest::newRow("other letters match as stored") << "CAFé" << QList<int>{3};
        QTest::newRow("no match") << "zzz" << QList<int>{};
    }

    void filters_on_key_release()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, ids);
        write_catalogue();
        Window w;
        // The opening line must be shown first, so that the exact log comparison at the end starts
        // from a known state.
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        // Selects id 1, so each filter that hides this row must also clear the selection and the
        // detail line.
        w.select(0);
        auto* entry = w.find<QLineEdit>("search_entry");
        entry->setText(filter);
        // setText sends no key event, and the filter is applied on a key release.
        QTest::keyRelease(entry, Qt::Key_Shift);  // any release, even one that types nothing
        QList<int> shown;
        for (int r = 0; r < w.model().rowCount(); ++r)
            shown.append(w.row(r)[0].toInt());
        QCOMPARE(shown, ids);
        if (!ids.contains(1)) {
            QCOMPARE(w.selected_rows(), QList<int>{});
            QCOMPARE(w.app.status_detail_var(), QStringLiteral("No link selected."));
        }
        // Key releases refresh lightly: no log line. A line of ours goes through the same queue
        // and pump; once it is shown, nothing was queued before it.
        w.app.append_log("marker");
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\nmarker\n"));
    }

    void typing_refreshes_after_each_key()
    {
        write_catalogue();
        Window w;
        auto* entry = w.find<QLineEdit>("search_entry");
        QTest::keyClicks(entry, "logo");
        // No waiting is needed here: the table has been refreshed by the time the key event
        // returns.
        QCOMPARE(w.model().rowCount(), 1);
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClick(entry, Qt::Key_Backspace);
        QTest::keyClick(entry, Qt::Key_Backspace);
        QCOMPARE(w.model().rowCount(), 4);
    }

    void refresh_reselects_by_url()
    {
        write_catalogue();
        Window w;
        // Row 2 is the café page, followed through the changes below by its URL and not by its row
        // number.
        w.select(2);
        auto* entry = w.find<QLineEdit>("search_entry");
        entry->setText("example.test/");  // rows 1 to 3 by URL, and 4 by its source
        QTest::keyRelease(entry, Qt::Key_A);
        QCOMPARE(w.selected_rows(), QList<int>{2});
        // Rows added in between: the same URL is found at its new place.
        entry->setText("café");
        QTest::keyRelease(entry, Qt::Key_A);
        // The filter leaves one row, so the page selected at row 2 is now at row 0.
        QCOMPARE(w.selected_rows(), QList<int>{0});
        // The current index has to move with the selection, or the arrow keys would start from
        // another row.
        QCOMPARE(w.app.tree->currentIndex().row(), 0);
        QVERIFY(w.app.status_detail_var().startsWith(
            QStringLiteral("Selected URL: https://example.test/café |")));
        // A new row from another writer shows up on the next refresh, selection kept.
        {
            LinkDB other(DB_FILE);
            add_link(other, "https://example.test/café2", "https://example.test/", "anchor", true,
                     2);
        }
        // Clearing the entry sends no key release, so the button below is what reads the table
        // again.
        entry->clear();
        QTest::mouseClick(w.find<QPushButton>("refresh_button"), Qt::LeftButton);
        QCOMPARE(w.model().rowCount(), 5);
        // The new page is added as the last row, so the selected one is back at row 2.
        QCOMPARE(w.selected_rows(), QList<int>{2});
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/café"));
    }

    void reselection_scrolls_into_view()
    {
        {
            LinkDB db(DB_FILE);
            // Enough rows that they cannot all fit in the view, so row 250 has to be scrolled to.
            for (int i = 0; i < 300; ++i)
                add_link(db, "https://example.test/p" + std::to_string(i), "seed", "anchor", true,
                         1);
        }
        Window w;
        // The row's rectangle is meaningful only once the window is shown and laid out.
        w.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        w.select(250);
        // Moves row 250 out of view, so that only the refresh can bring it back.
        w.app.tree->scrollToTop();
        w.app.refresh_table(true);
        QCOMPARE(w.selected_rows(), QList<int>{250});
        QCOMPARE(w.app.tree->currentIndex().row(), 250);
        const QRect cell = w.app.tree->visualRect(w.model().index(250, 0));
        QVERIFY(w.app.tree->viewport()->rect().contains(cell));
    }

    void multi_selection_collapses_to_topmost_row()
    {
        write_catalogue();
        Window w;
        // The lower row is selected first, so taking the first one selected would give the wrong
        // URL below.
        w.select(3);
        w.select(1, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(w.selected_rows(), (QList<int>{1, 3}));
        // The topmost selected row counts, whatever order it was selected in.
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/about"));
        QVERIFY(w.app.status_detail_var().contains("example.test/about"));
        // A full refresh restores one URL, the topmost, so the selection of rows 1 and 3 shrinks
        // to row 1.
        QTest::mouseClick(w.find<QPushButton>("load_button"), Qt::LeftButton);
        QCOMPARE(w.selected_rows(), QList<int>{1});
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/about"));
    }

    void log_pump_moves_at_most_200_lines_a_run()
    {
        Window w;
        // Waits for the opening line, which would otherwise be counted in the first run.
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        QList<int> blocks_per_run;
        int before = w.app.log_text->document()->blockCount();
        // Each run changes the document once, and each line adds one block, so the growth between
        // two signals is the number of lines that run moved.
        connect(w.app.log_text->document(), &QTextDocument::contentsChanged, this, [&] {
            const int now = w.app.log_text->document()->blockCount();
            blocks_per_run.append(now - before);
            before = now;
        });
        QString expected = w.log();
        // All lines are queued before the event loop turns again, so the pump finds 450 waiting
        // and needs runs of 200, 200 and 50.
        for (int i = 0; i < 450; ++i) {
            w.app.append_log("line " + std::to_string(i));
            expected += QStringLiteral("line %1\n").arg(i);
        }
        QTRY_COMPARE(blocks_per_run.size(), 3);
        QCOMPARE(blocks_per_run, (QList<int>{200, 200, 50}));
        QCOMPARE(w.log(), expected);
        QScrollBar* bar = w.app.log_text->verticalScrollBar();
        // The view follows the newest line after the last run.
        QCOMPARE(bar->value(), bar->maximum());
    }

    void log_keeps_messages_as_given()
    {
        Window w;
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        // append_log may be called from another thread. Joining it before the next call fixes the
        // order of the two messages.
        std::thread other([&] { w.app.append_log("two\nlines"); });
        other.join();
        // An empty message still gets its newline, hence the blank line at the end of the expected
        // log.
        w.app.append_log("");
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\ntwo\nlines\n\n"));
    }

    void full_refreshes_log_a_line_each()
    {
        write_catalogue();
        Window w;
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        QTest::mouseClick(w.find<QPushButton>("refresh_button"), Qt::LeftButton);
        QTest::mouseClick(w.find<QPushButton>("load_button"), Qt::LeftButton);
        // Neither the typed letters nor the refresh with true may log. The three lines come from
        // opening the window and the two buttons.
        QTest::keyClicks(w.find<QLineEdit>("search_entry"), "ab");
        w.app.refresh_table(true);
        // Three lines and no fourth: a line of ours, queued after them, follows the third.
        w.app.append_log("marker");
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n").repeated(3) + "marker\n");
    }

    void pump_updates_statistics()
    {
        Window w;
        {
            // The row is written through a separate connection, so the window is not told about
            // it.
            LinkDB other(DB_FILE);
            add_link(other, "https://example.test/", "seed", "seed", true, 0);
        }
        // Still the empty figures: a write from elsewhere does not change the line until something
        // makes the window count again.
        QCOMPARE(w.app.stats_var(), EMPTY_STATS);
        // A message passing through the pump is what triggers the new count.
        w.app.append_log("[queue] https://example.test/");
        QTRY_VERIFY(w.app.stats_var().contains("Total: 1 |"));
    }

    void reader_merges_count_requests_and_drops_stale_counts()
    {
        write_catalogue();
        auto db = std::make_shared<LinkDB>(DB_FILE);
        std::vector<Counts> shown;
        CatalogueReader reader(db, [&](const LineCounts& c) { shown.push_back(c.counts); });
        // The requests come faster than they can be read, so some may be merged. The test
        // therefore limits the number of results and requires only that the last is right.
        for (int i = 0; i < 50; ++i)
            reader.request_counts();
        QTRY_VERIFY(!shown.empty() && !reader.busy());
        QCoreApplication::processEvents();
        QVERIFY(shown.size() <= 50);
        QCOMPARE(shown.back(), db->counts());

        // Counts shown on the GUI thread after a request make its result stale: once the read
        // has posted it, the next turn of the event loop drops it.
        const std::size_t before = shown.size();
        reader.request_counts();
        // Marks the request just made as out of date while its read may still be running.
        reader.counts_shown();
        // The reader is idle once the result has been posted, and the processEvents call below
        // gives that result its chance to appear.
        QTRY_VERIFY(!reader.busy());
        QCoreApplication::processEvents();
        QCOMPARE(shown.size(), before);
    }

    // Blocks a whole-graph read on a gate, then asks for two small reads. They must finish while
    // the first still waits, which a single queue for all reads could not do.
    void narrow_reads_do_not_wait_behind_a_whole_graph_read()
    {
        write_catalogue();
        auto db = std::make_shared<LinkDB>(DB_FILE);
        CatalogueReader reader(db, [](const LineCounts&) {});
        // A read of the whole graph that holds its thread until released.
        auto gate = std::make_shared<std::promise<void>>();
        // A shared future can be copied into the job, which a plain one cannot.
        std::shared_future<void> opened = gate->get_future().share();
        bool whole_shown = false;
        // A read comes in two steps: this function does the work on the catalogue, and the
        // function it returns shows the result afterwards.
        reader.read_whole_for("whole", [opened, &whole_shown](const LinkDB&) {
            opened.wait();
            return std::function<void()>([&whole_shown] { whole_shown = true; });
        });
        std::vector<std::string> shown;
        reader.read_live("", [&](std::vector<LinkRow> rows) {
            shown.push_back("live " + std::to_string(rows.size()));
        });
        reader.read_for("narrow", [&shown](const LinkDB& catalogue) {
            // The total is read here and copied into the returned function, which then no longer
            // needs the catalogue.
            const std::int64_t total = catalogue.counts().total;
            return std::function<void()>(
                [&shown, total] { shown.push_back("narrow " + std::to_string(total)); });
        });
        // The two small reads also keep the order in which they were asked for.
        QTRY_COMPARE(shown, (std::vector<std::string>{"live 4", "narrow 4"}));
        QVERIFY(reader.busy());
        QVERIFY(!whole_shown);
        gate->set_value();
        QTRY_VERIFY(whole_shown);
        QTRY_VERIFY(!reader.busy());
    }

    void job_thread_runs_jobs_in_order_and_outlives_its_owner()
    {
        // Shared ownership, because jobs still run after the JobThread object is gone. The mutex
        // guards the list between their thread and this one.
        auto state = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
        const auto record = [state](int n) {
            std::lock_guard guard(state->first);
            state->second.push_back(n);
        };
        const auto recorded = [state] {
            std::lock_guard guard(state->first);
            return state->second;
        };
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> opened = gate->get_future().share();
        std::thread::id first_thread, second_thread;
        {
            JobThread jobs;
            jobs.post([&, opened] {
                first_thread = std::this_thread::get_id();
                opened.wait();
                record(1);
            });
            // An exception ends only its own job: the next one must still record 2.
            jobs.post([] { throw std::runtime_error("a failing job"); });  // goes to stderr
            jobs.post([&, record] {
                second_thread = std::this_thread::get_id();
                record(2);
            });
        }  // the first job still waits: the owner is gone without waiting for it
        // Had the destructor waited for the first job, this line would never be reached, since the
        // gate opens only below.
        QVERIFY(recorded().empty());
        gate->set_value();
        // Both thread ids are written before their job records its number under the mutex, so they
        // can be read once two numbers are seen.
        QTRY_COMPARE(recorded().size(), std::size_t{2});
        QCOMPARE(recorded(), (std::vector<int>{1, 2}));
        // One thread runs all the jobs, and the next check shows that it is not the caller's.
        QCOMPARE(first_thread, second_thread);
        QVERIFY(first_thread != std::this_thread::get_id());
    }

    void failed_refresh_keeps_table_and_window()
    {
        write_catalogue();
        Window w;
        QCOMPARE(w.model().rowCount(), 4);
        // Uses a separate connection, so the window finds out only when its next read fails.
        test::exec_sql(DB_FILE, "DROP TABLE links");  // behind the window's back
        // The failure goes to stderr; the table stays as it was and the window goes on.
        QTest::mouseClick(w.find<QPushButton>("refresh_button"), Qt::LeftButton);
        QCOMPARE(w.model().rowCount(), 4);
        // Two rounds show that the log pump keeps running after the failure, and does not merely
        // finish a run already due.
        w.app.append_log("still here");
        QTRY_VERIFY(w.log().endsWith("still here\n"));
        w.app.append_log("and again");
        QTRY_VERIFY(w.log().endsWith("and again\n"));
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(TableTest)
#include "TableTest.moc"
