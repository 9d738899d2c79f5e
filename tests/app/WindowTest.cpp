// The main window on the offscreen platform: start-up, the link table, the status lines, the
// log pump and the browser-mode controls, read back from the window's own widgets and model.
#include "CountsWorker.h"
#include "LinkTableModel.h"
#include "LogView.h"
#include "ScriptedDialogs.h"
#include "SitelarkApp.h"
#include "Theme.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>

using namespace sitelark;
using Kind = test::ScriptedDialogs::Kind;

namespace {

const QString EMPTY_STATS = QStringLiteral(
    "State: Idle | Total: 0 | Visited: 0 | Internal: 0 | External: 0 | OK: 0 | Errors: 0");

// A window over the catalogue in the current folder, with scripted dialogs.
struct Window {
    QWidget root;
    test::ScriptedDialogs dialogs;
    SitelarkApp app{root, dialogs};

    template <class T>
    T* find(const char* name)
    {
        T* w = root.findChild<T*>(QString::fromLatin1(name));
        if (!w)
            QTest::qFail(name, __FILE__, __LINE__);
        return w;
    }
    QString log() const { return app.log_text->toPlainText(); }
    const LinkTableModel& model() const { return app.table_model(); }
    QStringList row(int r) const { return model().display_values(r); }
    void select(int r, QItemSelectionModel::SelectionFlags how =
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows)
    {
        app.tree->selectionModel()->select(app.tree->model()->index(r, 0), how);
    }
    QList<int> selected_rows() const
    {
        QList<int> rows;
        for (const QModelIndex& i : app.tree->selectionModel()->selectedRows())
            rows.append(i.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }
};

void add_link(LinkDB& db, const std::string& url, const std::string& source,
              const std::string& type, bool internal, int depth)
{
    db.insert_link(url, url, source, "https://example.test/", "example.test", "https", "/", "",
                   "", type, internal, depth);
}

// Four links: the seed (fetched), one found and not fetched, one whose fetch failed, and an
// external image.
void write_catalogue()
{
    LinkDB db(DB_FILE);
    add_link(db, "https://example.test/", "seed", "seed", true, 0);
    db.update_visit("https://example.test/", true, 200, "text/html; charset=utf-8");
    add_link(db, "https://example.test/about", "https://example.test/", "anchor", true, 1);
    add_link(db, "https://example.test/café", "https://example.test/", "anchor", true, 1);
    db.update_visit("https://example.test/café", false, std::nullopt, "", "timed out");
    add_link(db, "https://cdn.other.test/logo.png", "https://example.test/", "image", false, 1);
    db.update_visit("https://cdn.other.test/logo.png", true, 200, "image/png");
}

int run_sql(const char* sql)
{
    sqlite3* raw = nullptr;
    int rc = sqlite3_open(DB_FILE, &raw);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr);
    return rc;
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apply_dark_hacker_theme(*qApp); }
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _old_dir = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir->path()));
    }
    void cleanup()
    {
        QDir::setCurrent(_old_dir);
        _dir.reset();
    }

    void starts_without_catalogue()
    {
        QVERIFY(!QFile::exists(DB_FILE));
        Window w;
        QVERIFY(QFile::exists(DB_FILE));
        QAbstractItemModelTester tester(w.app.tree->model());
        QCOMPARE(w.model().rowCount(), 0);
        QCOMPARE(w.app.stats_var(), EMPTY_STATS);
        QCOMPARE(w.app.status_detail_var(), QStringLiteral("No link selected."));
        QCOMPARE(w.root.windowTitle(), QStringLiteral("Sitelark"));
        QCOMPARE(w.root.size(), QSize(1400, 860));
        QVERIFY(w.app.seed_var().startsWith("https://"));
        QVERIFY(w.app.seed_var().endsWith(".com/"));
        QCOMPARE(w.app.worker_var(), 10);
        QCOMPARE(w.app.depth_var(), 25);
        QVERIFY(!w.app.follow_external_var());
        QCOMPARE(w.app.browser_choice(), QStringLiteral("Default Browser"));
        QVERIFY(!w.app.browser_path_entry->isEnabled());
        QCOMPARE(w.find<QSpinBox>("worker_spin")->minimum(), 1);
        QCOMPARE(w.find<QSpinBox>("worker_spin")->maximum(), 100);
        QCOMPARE(w.find<QSpinBox>("depth_spin")->maximum(), 999);
        // The first pump run carries the constructor's line.
        QCOMPARE(w.log(), QString());
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
    }

    void lays_out_table_and_log()
    {
        Window w;
        QHeaderView* header = w.app.tree->horizontalHeader();
        QCOMPARE(header->count(), TABLE_COLUMN_COUNT);
        const QStringList headings = {"id",      "url",    "source_url",   "type", "internal",
                                      "visited", "status", "content_type", "depth"};
        const QList<int> widths = {60, 470, 360, 120, 70, 70, 70, 180, 60};
        for (int c = 0; c < TABLE_COLUMN_COUNT; ++c) {
            QCOMPARE(w.model().headerData(c, Qt::Horizontal).toString(), headings[c]);
            QCOMPARE(header->sectionSize(c), widths[c]);
        }
        QVERIFY(!w.app.tree->verticalHeader()->isVisible());
        QCOMPARE(w.app.tree->verticalHeader()->defaultSectionSize(), theme::TABLE_ROW_HEIGHT);
        QCOMPARE(w.app.tree->selectionMode(), QAbstractItemView::ExtendedSelection);
        auto* splitter = w.find<QSplitter>("splitter");
        QCOMPARE(splitter->orientation(), Qt::Vertical);
        QCOMPARE(splitter->widget(0), w.app.tree);
        QVERIFY(splitter->widget(1)->isAncestorOf(w.app.log_text));
        // The log keeps its own colours over the theme.
        w.app.log_text->ensurePolished();
        const QPalette p = w.app.log_text->palette();
        QCOMPARE(p.color(QPalette::Base), QColor("#020406"));
        QCOMPARE(p.color(QPalette::Text), QColor("#24ad02"));
        QVERIFY(!w.app.log_text->isReadOnly());
        auto* log_view = qobject_cast<LogView*>(w.app.log_text);
        QVERIFY(log_view);
        QCOMPARE(log_view->cursor_colour(), QColor("#6c51f5"));
        // Bands in order, top to bottom.
        const char* bands[] = {"top", "row2", "row3", "stats", "detail", "panes", "exportbar"};
        w.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        int last_y = -1;
        for (const char* name : bands) {
            QWidget* band = w.find<QWidget>(name);
            QVERIFY2(band->y() > last_y, name);
            last_y = band->y();
        }
    }

    void shows_stored_links()
    {
        write_catalogue();
        Window w;
        QAbstractItemModelTester tester(w.app.tree->model());
        QCOMPARE(w.model().rowCount(), 4);
        const QList<QStringList> expected = {
            {"1", "https://example.test/", "seed", "seed", "yes", "yes", "200",
             "text/html; charset=utf-8", "0"},
            {"2", "https://example.test/about", "https://example.test/", "anchor", "yes", "no", "",
             "", "1"},
            {"3", "https://example.test/café", "https://example.test/", "anchor", "yes", "yes", "",
             "", "1"},
            {"4", "https://cdn.other.test/logo.png", "https://example.test/", "image", "no",
             "yes", "200", "image/png", "1"},
        };
        for (int r = 0; r < expected.size(); ++r)
            QCOMPARE(w.row(r), expected[r]);
        QCOMPARE(w.app.stats_var(),
                 QStringLiteral("State: Idle | Total: 4 | Visited: 3 | Internal: 3 | "
                                "External: 1 | OK: 2 | Errors: 1"));
        QCOMPARE(w.model().data(w.model().index(0, 0), Qt::TextAlignmentRole).value<int>(),
                 int(Qt::AlignLeft | Qt::AlignVCenter));
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
    }

    void detail_line_follows_selection()
    {
        write_catalogue();
        Window w;
        w.select(0);
        QCOMPARE(w.app.status_detail_var(),
                 QStringLiteral("Selected URL: https://example.test/ | Source: seed | Type: seed "
                                "| Status: 200"));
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
            LinkDB db(DB_FILE);
            add_link(db, "https://example.test/x", "", "anchor", true, 1);
        }
        Window w;
        w.select(0);
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/x"));
        QCOMPARE(w.app.get_selected_source_url(), std::nullopt);
    }

    void filters_on_key_release_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("blanks show all") << "   " << QList<int>{1, 2, 3, 4};
        QTest::newRow("trimmed") << "  about\t" << QList<int>{2};
        QTest::newRow("ASCII ignores case") << "ABOUT" << QList<int>{2};
        QTest::newRow("content type") << "image/PNG" << QList<int>{4};
        QTest::newRow("error text") << "timed out" << QList<int>{3};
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
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        w.select(0);
        auto* entry = w.find<QLineEdit>("search_entry");
        entry->setText(filter);
        QTest::keyRelease(entry, Qt::Key_Shift);  // any release, even one that types nothing
        QList<int> shown;
        for (int r = 0; r < w.model().rowCount(); ++r)
            shown.append(w.row(r)[0].toInt());
        QCOMPARE(shown, ids);
        if (!ids.contains(1)) {
            QCOMPARE(w.selected_rows(), QList<int>{});
            QCOMPARE(w.app.status_detail_var(), QStringLiteral("No link selected."));
        }
        // Key releases refresh lightly: no log line, now or later.
        QTest::qWait(600);
        QCOMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
    }

    void typing_refreshes_after_each_key()
    {
        write_catalogue();
        Window w;
        auto* entry = w.find<QLineEdit>("search_entry");
        QTest::keyClicks(entry, "logo");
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
        w.select(2);
        auto* entry = w.find<QLineEdit>("search_entry");
        entry->setText("example.test/");  // rows 1 to 3 by URL, and 4 by its source
        QTest::keyRelease(entry, Qt::Key_A);
        QCOMPARE(w.selected_rows(), QList<int>{2});
        // Rows added in between: the same URL is found at its new place.
        entry->setText("café");
        QTest::keyRelease(entry, Qt::Key_A);
        QCOMPARE(w.selected_rows(), QList<int>{0});
        QCOMPARE(w.app.tree->currentIndex().row(), 0);
        QVERIFY(w.app.status_detail_var().startsWith(
            QStringLiteral("Selected URL: https://example.test/café |")));
        // A new row from another writer shows up on the next refresh, selection kept.
        {
            LinkDB other(DB_FILE);
            add_link(other, "https://example.test/café2", "https://example.test/", "anchor",
                     true, 2);
        }
        entry->clear();
        QTest::mouseClick(w.find<QPushButton>("refresh_button"), Qt::LeftButton);
        QCOMPARE(w.model().rowCount(), 5);
        QCOMPARE(w.selected_rows(), QList<int>{2});
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/café"));
    }

    void reselection_scrolls_into_view()
    {
        {
            LinkDB db(DB_FILE);
            for (int i = 0; i < 300; ++i)
                add_link(db, "https://example.test/p" + std::to_string(i), "seed", "anchor",
                         true, 1);
        }
        Window w;
        w.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        w.select(250);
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
        w.select(3);
        w.select(1, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QCOMPARE(w.selected_rows(), (QList<int>{1, 3}));
        // The topmost selected row counts, whatever order it was selected in.
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/about"));
        QVERIFY(w.app.status_detail_var().contains("example.test/about"));
        QTest::mouseClick(w.find<QPushButton>("load_button"), Qt::LeftButton);
        QCOMPARE(w.selected_rows(), QList<int>{1});
        QCOMPARE(w.app.get_selected_url(), QStringLiteral("https://example.test/about"));
    }

    void log_pump_moves_at_most_200_lines_a_run()
    {
        Window w;
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        QList<int> blocks_per_run;
        int before = w.app.log_text->document()->blockCount();
        connect(w.app.log_text->document(), &QTextDocument::contentsChanged, this, [&] {
            const int now = w.app.log_text->document()->blockCount();
            blocks_per_run.append(now - before);
            before = now;
        });
        QString expected = w.log();
        for (int i = 0; i < 450; ++i) {
            w.app.append_log("line " + std::to_string(i));
            expected += QStringLiteral("line %1\n").arg(i);
        }
        QTRY_COMPARE(blocks_per_run.size(), 3);
        QCOMPARE(blocks_per_run, (QList<int>{200, 200, 50}));
        QCOMPARE(w.log(), expected);
        QScrollBar* bar = w.app.log_text->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
    }

    void log_keeps_messages_as_given()
    {
        Window w;
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
        std::thread other([&] { w.app.append_log("two\nlines"); });
        other.join();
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
        QTest::keyClicks(w.find<QLineEdit>("search_entry"), "ab");
        w.app.refresh_table(true);
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n").repeated(3));
        QTest::qWait(600);
        QCOMPARE(w.log(), QStringLiteral("[view] links loaded\n").repeated(3));
    }

    void pump_updates_statistics()
    {
        Window w;
        {
            LinkDB other(DB_FILE);
            add_link(other, "https://example.test/", "seed", "seed", true, 0);
        }
        QCOMPARE(w.app.stats_var(), EMPTY_STATS);
        w.app.append_log("[queue] https://example.test/");
        QTRY_VERIFY(w.app.stats_var().contains("Total: 1 |"));
    }

    void counts_worker_merges_requests()
    {
        write_catalogue();
        LinkDB db(DB_FILE);
        std::mutex mutex;
        std::vector<std::uint64_t> tags;
        Counts last;
        {
            CountsWorker worker(db, [&](const Counts& c, std::uint64_t tag) {
                std::lock_guard guard(mutex);
                tags.push_back(tag);
                last = c;
            });
            for (std::uint64_t t = 1; t <= 50; ++t)
                worker.request(t);
            QTRY_VERIFY([&] {
                std::lock_guard guard(mutex);
                return !tags.empty() && tags.back() == 50;
            }());
        }
        QVERIFY(tags.size() <= 50);
        QVERIFY(std::is_sorted(tags.begin(), tags.end()));
        QCOMPARE(last, db.counts());
    }

    void browser_mode_enables_path_entry()
    {
        Window w;
        auto* combo = w.app.browser_combo;
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(1), QStringLiteral("Custom Browser Path"));
        w.app.browser_path_entry->setText("/usr/bin/firefox");
        QTest::keyClick(combo, Qt::Key_Down);  // the user picks the next entry
        QCOMPARE(w.app.browser_choice(), QStringLiteral("Custom Browser Path"));
        QVERIFY(w.app.browser_path_entry->isEnabled());
        QTest::keyClick(combo, Qt::Key_Up);
        QCOMPARE(w.app.browser_choice(), QStringLiteral("Default Browser"));
        QVERIFY(!w.app.browser_path_entry->isEnabled());
        QCOMPARE(w.app.browser_path_var(), QStringLiteral("/usr/bin/firefox"));
    }

    void browse_cancelled_changes_nothing()
    {
        Window w;
        w.dialogs.expect(Kind::open_file, QString());
        QTest::mouseClick(w.find<QPushButton>("browse_button"), Qt::LeftButton);
        QVERIFY(w.dialogs.all_shown());
        QCOMPARE(w.dialogs.shown().at(0).title, QStringLiteral("Select Browser Executable"));
        QCOMPARE(w.app.browser_choice(), QStringLiteral("Default Browser"));
        QCOMPARE(w.app.browser_path_var(), QString());
        QVERIFY(!w.app.browser_path_entry->isEnabled());
    }

    void browse_accepted_switches_to_custom_path()
    {
        Window w;
        w.dialogs.expect(Kind::open_file, QStringLiteral("/opt/my browser/run"));
        QTest::mouseClick(w.find<QPushButton>("browse_button"), Qt::LeftButton);
        QVERIFY(w.dialogs.all_shown());
        QCOMPARE(w.app.browser_path_var(), QStringLiteral("/opt/my browser/run"));
        QCOMPARE(w.app.browser_choice(), QStringLiteral("Custom Browser Path"));
        QVERIFY(w.app.browser_path_entry->isEnabled());
    }

    void failed_refresh_keeps_table_and_window()
    {
        write_catalogue();
        Window w;
        QCOMPARE(w.model().rowCount(), 4);
        QCOMPARE(run_sql("DROP TABLE links"), SQLITE_OK);
        // The failure goes to stderr; the table stays as it was and the window goes on.
        QTest::mouseClick(w.find<QPushButton>("refresh_button"), Qt::LeftButton);
        QCOMPARE(w.model().rowCount(), 4);
        w.app.append_log("still here");
        QTRY_VERIFY(w.log().endsWith("still here\n"));
        w.app.append_log("and again");
        QTRY_VERIFY(w.log().endsWith("and again\n"));
    }

    void construction_fails_without_catalogue()
    {
        QVERIFY(QDir().mkdir(DB_FILE));  // a folder where the file should be
        QWidget root;
        test::ScriptedDialogs dialogs;
        QVERIFY_THROWS_EXCEPTION(DatabaseError, SitelarkApp(root, dialogs));
    }

    void keyboard_focus_and_tab_order()
    {
        Window w;
        w.root.show();
        QApplication::setActiveWindow(&w.root);
        QVERIFY(QTest::qWaitForWindowActive(&w.root));
        QTest::keyClick(&w.root, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), w.find<QLineEdit>("search_entry"));
        const char* chain[] = {"seed_entry",      "follow_external_check", "worker_spin",
                               "depth_spin",      "browser_combo",         "browse_button",
                               "start_button",    "stop_button",           "load_button",
                               "clear_button",    "search_entry",          "refresh_button",
                               "open_url_button", "open_source_button",    "copy_url_button",
                               "copy_source_button", "tree",               "log_text",
                               "export_csv_button"};
        w.find<QWidget>(chain[0])->setFocus();
        for (const char* name : chain) {
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    }

private:
    std::unique_ptr<QTemporaryDir> _dir;
    QString _old_dir;
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
