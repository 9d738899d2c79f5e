// The main window on the offscreen platform: start-up, layout, the stored links, the
// browser-mode controls and the keyboard, read back from the window's own widgets and model.
#include "WindowFixture.h"
#include "app/LogView.h"
#include "app/Theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>

using namespace sitelark;
using namespace sitelark::test;

namespace {

// How many pixels of `shot` are exactly `colour`.
int pixels_of(const QPixmap& shot, const char* colour)
{
    // A QPixmap gives no access to single pixels, so the picture is copied to a QImage first.
    const QImage image = shot.toImage();
    int count = 0;
    // The comparison is exact and adds 1 or 0 per pixel, so edge pixels blended with the
    // background by antialiasing are not counted.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == QColor(colour);
    return count;
}

}  // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around each one. DB_FILE is
// opened relative to the working folder, so the change of folder in init() is what keeps one
// test's catalogue from the next.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first window is built; the colour checks below read what this theme
    // sets.
    void initTestCase() { apply_dark_hacker_theme(*qApp); }
    void init() { QVERIFY(_folder.enter()); }
    // A test's Window is a local and is gone by now, so the catalogue is closed before its folder
    // is removed.
    void cleanup() { _folder.leave(); }

    void starts_without_catalogue()
    {
        // Checked before the window is built, so that the same check after it proves that the
        // constructor made the catalogue.
        QVERIFY(!QFile::exists(DB_FILE));
        Window w;
        QVERIFY(QFile::exists(DB_FILE));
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
        // QTRY_COMPARE runs the event loop while it waits. The plain comparison before it does
        // not, which is why the log is still empty there.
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
        // Both lists are indexed up to TABLE_COLUMN_COUNT, so a new column needs an entry in each
        // of them.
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
        // isAncestorOf is false for the widget itself: the log has to sit inside a container,
        // while the table is a pane directly.
        QVERIFY(splitter->widget(1)->isAncestorOf(w.app.log_text));
        // The log keeps its own colours over the theme.
        w.app.log_text->ensurePolished();
        // Qt otherwise leaves polishing until a widget is first shown, and a style may change the
        // palette then, so this copy is taken after ensurePolished().
        const QPalette p = w.app.log_text->palette();
        QCOMPARE(p.color(QPalette::Base), QColor("#020406"));
        QCOMPARE(p.color(QPalette::Text), QColor("#24ad02"));
        QVERIFY(!w.app.log_text->isReadOnly());
        auto* log_view = qobject_cast<LogView*>(w.app.log_text);
        QVERIFY(log_view);
        QCOMPARE(log_view->cursor_colour(), QColor("#6c51f5"));
        // Bands in order, top to bottom.
        const char* bands[] = {"top", "row2", "row3", "stats", "detail", "panes", "exportbar"};
        // Positions and heights are settled by the layout when the window is shown, so the
        // geometry is read only after the wait for exposure.
        w.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        // Starting at -1 lets the first band sit at y = 0. The comparison is strict, so two bands
        // at the same height fail. Since y() is relative to the parent, the bands have to share
        // one.
        int last_y = -1;
        for (const char* name : bands) {
            QWidget* band = w.find<QWidget>(name);
            QVERIFY2(band->y() > last_y, name);
            last_y = band->y();
        }
        // The log shows ten lines at start-up; both panes show their scrollbars, rows or not.
        const int line = w.app.log_text->fontMetrics().lineSpacing();
        // Together with the next check this allows ten whole lines and less than an eleventh: with
        // a line spacing of 15 the viewport may be 150 to 164 pixels high.
        QVERIFY2(w.app.log_text->viewport()->height() >= 10 * line,
                 qPrintable(QString::number(w.app.log_text->viewport()->height())));
        QVERIFY(w.app.log_text->viewport()->height() < 11 * line);
        QVERIFY(w.app.tree->verticalScrollBar()->isVisible());
        QVERIFY(w.app.log_text->verticalScrollBar()->isVisible());
    }

    void shows_stored_links()
    {
        // Has to come before the window, which reads the rows while it is constructed; the row
        // count is checked without running the event loop.
        write_catalogue();
        Window w;
        QCOMPARE(w.model().rowCount(), 4);
        // Row 3 is the failed fetch: it counts as visited, but its status and content type stay
        // empty. Row 2 was never fetched and has the same blanks with "no".
        const QList<QStringList> expected = {
            {"1", "https://example.test/", "seed", "seed", "yes", "yes", "200",
             "text/html; charset=utf-8", "0"},
            {"2", "https://example.test/about", "https://example.test/", "anchor", "yes", "no", "",
             "", "1"},
            {"3", "https://example.test/café", "https://example.test/", "anchor", "yes", "yes", "",
             "", "1"},
            {"4", "https://cdn.other.test/logo.png", "https://example.test/", "image", "no", "yes",
             "200", "image/png", "1"},
        };
        for (int r = 0; r < expected.size(); ++r)
            QCOMPARE(w.row(r), expected[r]);
        // Visited counts rows 1, 3 and 4, so a failed fetch is included. OK counts the two with
        // status 200, and the timed-out row is both the one error and the one broken link.
        QCOMPARE(w.app.stats_var(),
                 QStringLiteral("State: Idle | Total: 4 | Visited: 3 | Internal: 3 | "
                                "External: 1 | OK: 2 | Errors: 1 | Broken: 1"));
        QCOMPARE(w.model().data(w.model().index(0, 0), Qt::TextAlignmentRole).value<int>(),
                 int(Qt::AlignLeft | Qt::AlignVCenter));
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
    }

    void entries_draw_the_accent_cursor_and_a_readable_disabled_text()
    {
        Window w;
        w.root.show();
        // Qt gives keyboard focus only within the active window, and without focus the field draws
        // no cursor to measure.
        QApplication::setActiveWindow(&w.root);
        QVERIFY(QTest::qWaitForWindowActive(&w.root));
        auto* seed = w.find<QLineEdit>("seed_entry");
        seed->setFocus();
        QTRY_VERIFY(seed->hasFocus());
        seed->clear();  // moves the cursor, which shows it now; the only violet left is the cursor
        // A cursor two pixels wide and as high as a line of text.
        const int cursor = pixels_of(seed->grab(), theme::ACCENT);
        // The lower bound is two pixels times the ascent, the upper one two pixels times the
        // field's height: with an ascent of 12 and a height of 28, 24 to 56 pixels pass. Violet in
        // a frame or background would exceed it.
        QVERIFY2(cursor >= 2 * seed->fontMetrics().ascent() && cursor <= 2 * seed->height(),
                 qPrintable(QString::number(cursor)));
        // The field is empty, so a pure white pixel could come only from its background, frame or
        // cursor.
        QCOMPARE(pixels_of(seed->grab(), "#ffffff"), 0);
        // The combo box's arrow is the only violet in it.
        QVERIFY(pixels_of(w.app.browser_combo->grab(), theme::ACCENT) >= 15);
        // The disabled browser path keeps the base look's grey text, readable on black.
        w.app.browser_path_entry->ensurePolished();
        QVERIFY(!w.app.browser_path_entry->isEnabled());
        QCOMPARE(w.app.browser_path_entry->palette().color(QPalette::Disabled, QPalette::Text),
                 QColor(theme::DISABLED_TEXT));
    }

    void browser_mode_enables_path_entry()
    {
        Window w;
        auto* combo = w.app.browser_combo;
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(1), QStringLiteral("Custom Browser Path"));
        // Being disabled blocks the user's typing, not setText. The text is set before either
        // switch so that the last check can show that both leave it alone.
        w.app.browser_path_entry->setText("/usr/bin/firefox");
        // A key press also makes the combo box emit its activated signal, which a call to
        // setCurrentIndex would not do.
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
        // An empty path is how a cancelled file dialog answers. It is queued before the click,
        // because the click's handler runs inside mouseClick.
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
        // The space in the path checks that it arrives whole, neither split nor quoted.
        w.dialogs.expect(Kind::open_file, QStringLiteral("/opt/my browser/run"));
        QTest::mouseClick(w.find<QPushButton>("browse_button"), Qt::LeftButton);
        QVERIFY(w.dialogs.all_shown());
        QCOMPARE(w.app.browser_path_var(), QStringLiteral("/opt/my browser/run"));
        QCOMPARE(w.app.browser_choice(), QStringLiteral("Custom Browser Path"));
        QVERIFY(w.app.browser_path_entry->isEnabled());
    }

    void construction_fails_without_catalogue()
    {
        // SQLite cannot open a folder as a database file, so the catalogue fails to open whatever
        // the user's rights are.
        QVERIFY(QDir().mkdir(DB_FILE));  // a folder where the file should be
        QWidget root;
        test::ScriptedDialogs dialogs;
        // Built by hand, since the app member of Window would throw inside the fixture's own
        // construction. The macro also fails on an exception of another type.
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
        // The browser path field is absent because it is disabled in the default mode and Tab
        // skips disabled widgets. The stop button is present, so it must take focus even with no
        // crawl running.
        const char* chain[] = {"seed_entry",         "follow_external_check", "worker_spin",
                               "depth_spin",         "browser_combo",         "browse_button",
                               "start_button",       "stop_button",           "load_button",
                               "clear_button",       "search_entry",          "refresh_button",
                               "open_url_button",    "open_source_button",    "copy_url_button",
                               "copy_source_button", "broken_links_button",   "tree",
                               "log_text",           "export_csv_button"};
        // The shortcut left the focus on the search field, so the walk is put back to its start.
        w.find<QWidget>(chain[0])->setFocus();
        for (const char* name : chain) {
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
            // Tab goes to whichever widget has the focus now, so one wrong step shows at the next
            // name. The log is editable, yet Tab must leave it instead of typing a tab character.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
    }

private:
    WorkingFolder _folder;
};

// Creates the QApplication before the test object, so qApp is valid in initTestCase(). The include
// after it is needed because a Q_OBJECT class is defined in this source file.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
