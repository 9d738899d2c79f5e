// The window's commands on the selected row and on the whole catalogue: opening and copying
// links through a recording launcher, the exports through scripted save dialogs, and clearing.
#include "WindowFixture.h"

#include "export/Exporters.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>

#include <sys/stat.h>

using namespace sitelark;
using namespace sitelark::test;

namespace {

// A file that cannot be opened gives an empty array, the same as an empty file, so a missing
// export shows up in the callers as a count of 0 or a failed contains().
QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Each test builds its own window on the catalogue that init() has just written, scripts the
// dialogs it expects before the action that raises them, and then checks the boxes shown, the
// recorded launches, the clipboard or files, and the log. File names are mostly relative, so they
// rely on the working folder being entered.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function. QVERIFY returns on failure, so the catalogue is
    // not written when the folder could not be entered.
    void init()
    {
        QVERIFY(_folder.enter());
        write_catalogue();
    }
    // Runs after each test function, also when one of its checks has failed, so the next test
    // starts from its own folder.
    void cleanup() { _folder.leave(); }

    // A new window has no selected row, so each command must answer with an information box and
    // touch neither the launcher nor the clipboard. The two source commands share one text and the
    // two URL commands another.
    void commands_need_a_selection()
    {
        Window w;
        struct Case {
            const char* button;
            const char* text;
        };
        const Case cases[] = {
            {"open_url_button", "Select a link first."},
            {"open_source_button", "Selected row has no source URL."},
            {"copy_url_button", "Select a link first."},
            {"copy_source_button", "Selected row has no source URL."},
        };
        // A known text makes an unwanted copy visible: even writing an empty string would change
        // it.
        QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
        for (const Case& c : cases) {
            w.dialogs.expect(Kind::information);
            w.find<QPushButton>(c.button)->click();
            QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Sitelark"));
            QCOMPARE(w.dialogs.shown().back().text, QString::fromLatin1(c.text));
        }
        // A double click on the empty table acts on the (empty) selection too.
        w.dialogs.expect(Kind::information);
        w.app.open_selected_link();
        QVERIFY(w.dialogs.all_shown());
        QVERIFY(w.launcher.launches.empty());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
        // QTRY_COMPARE keeps processing events and retries until the texts match or time runs out,
        // so log text that arrives a little late is accepted. The expected text is the whole log,
        // with no line for the refused commands.
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n"));
    }

    // The three launches differ in the browser setting: default mode with a leftover path, custom
    // mode with a padded path, and custom mode with a blank one. They are compared together at the
    // end, so the order of the commands matters.
    void opens_in_the_chosen_browser()
    {
        Window w;
        w.select(1);  // https://example.test/about, found on https://example.test/
        const QString url = QStringLiteral("https://example.test/about");
        const QString source = QStringLiteral("https://example.test/");

        // Default browser, with a path left in the disabled entry: the path is not used.
        w.app.browser_path_entry->setText(QStringLiteral("/opt/my browser/run"));
        w.find<QPushButton>("open_url_button")->click();
        // A browser program whose path has blanks around it and inside it: used as one path.
        w.app.browser_combo->setCurrentText(QStringLiteral("Custom Browser Path"));
        w.app.browser_path_entry->setText(QStringLiteral("  /opt/my browser/run \t"));
        w.find<QPushButton>("open_source_button")->click();
        // A blank path means the default browser.
        w.app.browser_path_entry->setText(QStringLiteral("   "));
        w.app.open_selected_link();

        // QCOMPARE wants the same type on both sides, hence the explicit std::size_t.
        QCOMPARE(w.launcher.launches.size(), std::size_t{3});
        QCOMPARE(w.launcher.launches[0].program, QStringLiteral("default"));
        QCOMPARE(w.launcher.launches[0].arguments, QStringList{url});
        QCOMPARE(w.launcher.launches[1].program, QStringLiteral("/opt/my browser/run"));
        QCOMPARE(w.launcher.launches[1].arguments, QStringList{source});
        QCOMPARE(w.launcher.launches[2].program, QStringLiteral("default"));
        // Three opens give three lines. The two-argument arg() fills both %1 places with the URL
        // and %2 with the source in a single pass.
        QTRY_COMPARE(w.log(),
                     QStringLiteral("[view] links loaded\n[open] %1\n[open] %2\n[open] %1\n")
                         .arg(url, source));
    }

    void double_click_outside_the_rows_acts_on_the_selection()
    {
        Window w;
        w.root.show();
        // The mouse events below depend on real positions of rows and headings, so the window has
        // to be on screen and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        w.select(1);
        QWidget* rows = w.app.tree->viewport();
        // Five pixels above the lower edge of the viewport. The check on the next line proves that
        // the few rows do not reach that far; with more rows or a lower window it would fail there
        // instead of clicking a row by accident.
        const QPoint below_rows(20, rows->height() - 5);
        QVERIFY(!w.app.tree->indexAt(below_rows).isValid());
        // A click below the rows keeps the selection; a double click there or on a heading
        // opens the selected row.
        QTest::mouseClick(rows, Qt::LeftButton, {}, below_rows);
        QCOMPARE(w.selected_rows(), QList<int>{1});
        QTest::mouseDClick(rows, Qt::LeftButton, {}, below_rows);
        QHeaderView* header = w.app.tree->horizontalHeader();
        // The header receives mouse events through its viewport. Twenty pixels into the section
        // keeps clear of its edge, where a double click concerns column resizing.
        QTest::mouseDClick(header->viewport(), Qt::LeftButton, {},
                           QPoint(header->sectionPosition(1) + 20, header->height() / 2));
        QCOMPARE(w.selected_rows(), QList<int>{1});
        // One launch from the double click below the rows and one from the heading; the single
        // click adds none.
        QCOMPARE(w.launcher.launches.size(), std::size_t{2});
        for (const auto& launch : w.launcher.launches)
            QCOMPARE(launch.arguments, QStringList{QStringLiteral("https://example.test/about")});
        // With nothing selected it says so, as the button does.
        w.app.tree->clearSelection();
        w.dialogs.expect(Kind::information);
        QTest::mouseDClick(rows, Qt::LeftButton, {}, below_rows);
        QVERIFY(w.dialogs.all_shown());
        QCOMPARE(w.dialogs.shown().back().text, QStringLiteral("Select a link first."));
        // Still the two launches from before: the box replaced the third.
        QCOMPARE(w.launcher.launches.size(), std::size_t{2});
    }

    // Works down the chain of launchers: the default fails and xdg-open takes over, then neither
    // is there, then a chosen program does not start.
    void falls_back_to_xdg_open()
    {
        Window w;
        w.select(0);  // the seed, whose source is the text "seed"
        w.launcher.default_works = false;
        w.launcher.xdg_open = QStringLiteral("/usr/bin/xdg-open");
        w.app.open_selected_source();
        // A single command leaves two recorded launches, with xdg-open as the second, so the
        // failed attempt before it is recorded too.
        QCOMPARE(w.launcher.launches.size(), std::size_t{2});
        QCOMPARE(w.launcher.launches[1].program, QStringLiteral("/usr/bin/xdg-open"));
        QCOMPARE(w.launcher.launches[1].arguments, QStringList{QStringLiteral("seed")});

        // No launcher at all, and a browser program that cannot start: boxes, no log lines.
        w.launcher.xdg_open.clear();
        // default_works is still false, so with xdg_open empty nothing is left to try.
        w.dialogs.expect(Kind::error);
        w.app.open_selected_link();
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Browser Error"));
        QCOMPARE(w.dialogs.shown().back().text,
                 QStringLiteral("No usable browser launcher found."));
        w.app.browser_combo->setCurrentText(QStringLiteral("Custom Browser Path"));
        w.app.browser_path_entry->setText(QStringLiteral("/nowhere/browser"));
        w.launcher.programs_start = false;
        w.dialogs.expect(Kind::error);
        w.app.open_selected_link();
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Browser Error"));
        // Only the path is looked for, so the rest of the message may change freely.
        QVERIFY(w.dialogs.shown().back().text.contains(QStringLiteral("/nowhere/browser")));
        QVERIFY(w.dialogs.all_shown());
        // The one successful open is the only one logged; both failures leave no line.
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n[open] seed\n"));
    }

    // The clipboard must hold the address as stored, with the é itself and not a percent-encoded
    // form.
    void copies_exactly_the_address()
    {
        Window w;
        // Several rows selected: the topmost one counts.
        w.select(3);
        // Adds row 2 to the selection that already holds row 3. Because the upper row is selected
        // last, the test tells "topmost" apart from "selected first".
        w.select(2, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        w.find<QPushButton>("copy_url_button")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.test/café"));
        w.find<QPushButton>("copy_source_button")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.test/"));
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n[copy] url -> clipboard\n"
                                             "[copy] source -> clipboard\n"));
    }

    // Each format is run twice, first with the dialog cancelled and then with a path. The expected
    // log grows only for files that were really written, so the test holds in builds with and
    // without PDF support.
    void exports_the_filtered_rows()
    {
        Window w;
        struct Case {
            const char* button;
            const char* title;
            const char* dialog;  // default suffix and filters, as the scripted dialog shows them
            const char* kind;
        };
        const Case cases[] = {
            {"export_csv_button", "Export CSV", "csv CSV files (*.csv);All files (*.*)", "csv"},
            {"export_json_button", "Export JSON", "json JSON files (*.json);All files (*.*)",
             "json"},
            {"export_txt_button", "Export TXT", "txt TXT files (*.txt);All files (*.*)", "txt"},
            {"export_pdf_button", "Export PDF", "pdf PDF files (*.pdf);All files (*.*)", "pdf"},
        };
        // A filter with blanks around it: the same rows as without them.
        w.find<QLineEdit>("search_entry")->setText(QStringLiteral("  café "));
        QString expected_log = QStringLiteral("[view] links loaded\n");
        for (const Case& c : cases) {
            const QString path = QStringLiteral("out.%1").arg(QLatin1String(c.kind));
            // Without a path the scripted dialog acts as cancelled, and no file may appear.
            w.dialogs.expect(Kind::save_file);  // cancelled
            w.find<QPushButton>(c.button)->click();
            QVERIFY(!QFile::exists(path));
            w.dialogs.expect(Kind::save_file, path);
            // Without PDF support the save dialog still comes first and an error box follows, so
            // the order of these two expectations matters.
            if (!PDF_AVAILABLE && QLatin1String(c.kind) == QLatin1String("pdf"))
                w.dialogs.expect(Kind::error);
            w.find<QPushButton>(c.button)->click();
            QVERIFY(w.dialogs.all_shown());
            const auto& shown = w.dialogs.shown();
            // Searches from the end because the last box may be the PDF error; the newest save
            // dialog is the one to check. all_shown() has passed just before, so there is one to
            // find.
            const auto dialog = std::find_if(shown.rbegin(), shown.rend(), [](const auto& d) {
                return d.kind == Kind::save_file;
            });
            QCOMPARE(dialog->title, QString::fromLatin1(c.title));
            QCOMPARE(dialog->text, QString::fromLatin1(c.dialog));
            // Exactly one of two outcomes is allowed: a file and no error box, or an error box and
            // no file.
            QCOMPARE(QFile::exists(path), shown.back().kind != Kind::error);
            if (QFile::exists(path))
                expected_log += QStringLiteral("[export] %1 -> %2\n").arg(c.kind, path);
        }
        const QByteArray csv = read_all("out.csv");
        QCOMPARE(csv.count("\r\n"), 2);  // the header record and the one matching row
        QVERIFY(csv.contains("https://example.test/caf\xc3\xa9"));
        QVERIFY(read_all("out.json").contains("caf\\u00e9"));
        // One line for the one matching row: the text export has no header.
        QCOMPARE(read_all("out.txt").count('\n'), 1);
        QTRY_COMPARE(w.log(), expected_log);

        // A filter that matches nothing: the header alone.
        w.find<QLineEdit>("search_entry")->setText(QStringLiteral("nothing-matches"));
        w.dialogs.expect(Kind::save_file, QStringLiteral("empty.csv"));
        w.app.do_export_csv();
        QCOMPARE(read_all("empty.csv").count("\r\n"), 1);
    }

    // The parent folder does not exist, so neither export can create its file. The two formats
    // report the failure differently.
    void failed_exports()
    {
        Window w;
        const QString folder = QStringLiteral("no-such-folder/");
        // CSV: nothing in the window (the guard writes the failure to standard error).
        w.dialogs.expect(Kind::save_file, folder + "out.csv");
        w.find<QPushButton>("export_csv_button")->click();
        // PDF: a box titled "PDF Export Error", no log line.
        w.dialogs.expect(Kind::save_file, folder + "out.pdf");
        w.dialogs.expect(Kind::error);
        w.app.do_export_pdf();
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("PDF Export Error"));
        QVERIFY(!w.dialogs.shown().back().text.isEmpty());
        QVERIFY(w.dialogs.all_shown());
        QVERIFY(!QFile::exists(folder + "out.csv"));
        // The marker goes in after both failed exports. Finding it directly behind the first line
        // shows that neither of them logged anything.
        w.app.append_log("marker");
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\nmarker\n"));
    }

    // Tries eleven targets with both the CSV and the PDF button, since the two use different box
    // titles. Targets include plain names, indirect paths, symbolic links, names that do not exist
    // yet, a pipe and a folder. Afterwards the catalogue must be unchanged and still readable.
    void refuses_the_catalogue_and_special_files()
    {
        Window w;
        // The size comparison is only meaningful if the write-ahead log really exists while the
        // window has the catalogue open.
        QVERIFY(QFile::exists("sitelark.db-wal"));
        QVERIFY(QDir().mkdir("sub"));
        // QFile::link() takes the target first and the name of the link second. The absolute path
        // makes link.csv independent of where it is read from.
        QVERIFY(QFile::link(QDir::current().absoluteFilePath(DB_FILE), "link.csv"));
        QVERIFY(QFile::link(QStringLiteral("."), "here"));
        // The link's target does not exist, so opening dangling.csv for writing would create a
        // journal file next to the catalogue.
        QVERIFY(QFile::link(QStringLiteral("sitelark.db-journal"), "dangling.csv"));
        // Opening a pipe for writing normally blocks until something reads from it. An export that
        // opened it before checking would hang the test here.
        QCOMPARE(::mkfifo("pipe.csv", 0600), 0);
        const QStringList files = {DB_FILE, "sitelark.db-wal", "sitelark.db-shm"};
        // Builds a new QFileInfo at each call, so the second list holds current sizes and not
        // cached ones.
        const auto sizes = [&] {
            QList<qint64> all;
            for (const QString& f : files)
                all.append(QFileInfo(f).size());
            return all;
        };
        const QList<qint64> before = sizes();
        struct Case {
            const char* target;
            bool catalogue;  // else: not a regular file
        };
        const Case cases[] = {
            {"sitelark.db", true},
            {"sitelark.db-wal", true},
            {"sitelark.db-shm", true},
            {"sitelark.db-journal", true},  // not there yet
            {"sitelark.db-lock", true},     // the crawl lock's, not there yet
            {"sub/../sitelark.db", true},
            {"link.csv", true},
            {"here/sitelark.db-wal", true},
            {"dangling.csv", true},  // would make the journal
            {"pipe.csv", false},
            {"sub", false},
        };
        for (const Case& c : cases) {
            const QString target = QString::fromLatin1(c.target);
            for (const char* button : {"export_csv_button", "export_pdf_button"}) {
                w.dialogs.expect(Kind::save_file, target);
                w.dialogs.expect(Kind::error);
                w.find<QPushButton>(button)->click();  // returns: nothing waits on the pipe
                QVERIFY2(w.dialogs.all_shown(), c.target);
                const auto& box = w.dialogs.shown().back();
                QCOMPARE(box.title, QLatin1String(button) == QLatin1String("export_pdf_button")
                                        ? QStringLiteral("PDF Export Error")
                                        : QStringLiteral("Error"));
                // The message repeats the target as it was chosen, for example
                // "sub/../sitelark.db" or "link.csv", and not the resolved file.
                QCOMPARE(box.text,
                         c.catalogue
                             ? QStringLiteral("Cannot export to %1: it is the open "
                                              "catalogue sitelark.db or one of its "
                                              "files.")
                                   .arg(target)
                             : QStringLiteral("Cannot export to %1: it is not a regular file.")
                                   .arg(target));
            }
        }
        // After all the refusals the three files have their old sizes; the next checks add that no
        // journal was made and that the four links can still be read.
        QCOMPARE(sizes(), before);
        QVERIFY(!QFile::exists("sitelark.db-journal"));
        QCOMPARE(w.app.db.counts().total, 4);
        // Reloads the rows from the catalogue, which accounts for the second "[view] links loaded"
        // in the log below.
        w.app.refresh_table();
        QCOMPARE(w.model().rowCount(), 4);
        // A file of another name in the same folder is written as usual.
        w.dialogs.expect(Kind::save_file, QStringLiteral("sitelark.db.csv"));
        w.app.do_export_csv();
        // Five records: the header and the four links.
        QCOMPARE(read_all("sitelark.db.csv").count("\r\n"), 5);
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\n[view] links loaded\n"
                                             "[export] csv -> sitelark.db.csv\n"));
    }

    void clears_after_confirmation()
    {
        Window w;
        // The last argument is the scripted answer. With false the question is declined and the
        // four rows must stay.
        w.dialogs.expect(Kind::question, {}, false);
        w.find<QPushButton>("clear_button")->click();
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Confirm"));
        QCOMPARE(w.dialogs.shown().back().text,
                 QStringLiteral("Clear all stored links from SQLite?"));
        QCOMPARE(w.model().rowCount(), 4);

        w.dialogs.expect(Kind::question, {}, true);
        w.find<QPushButton>("clear_button")->click();
        QCOMPARE(w.model().rowCount(), 0);
        QCOMPARE(w.app.stats_var(), EMPTY_STATS);
        QCOMPARE(w.app.status_detail_var(), QStringLiteral("No link selected."));
        QCOMPARE(w.app.db.counts().total, 0);
        // The second "links loaded" comes from the confirmed clearing, which reloads the view
        // before it logs "[db] cleared". The declined question adds no line.
        QTRY_COMPARE(w.log(),
                     QStringLiteral("[view] links loaded\n[view] links loaded\n[db] cleared\n"));

        // While a crawl runs, clearing is refused with a warning.
        write_catalogue();
        // Setting the flag by hand stands for a running crawl. It is reset right after the call
        // and before the checks, because a failing check returns at once and would otherwise leave
        // the window to be destroyed with the flag set.
        w.app.is_crawling = true;
        w.dialogs.expect(Kind::warning);
        w.app.clear_database();
        w.app.is_crawling = false;
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Sitelark"));
        QCOMPARE(w.dialogs.shown().back().text,
                 QStringLiteral("Stop the crawl before clearing the database."));
        // The catalogue was filled again above, so four links here mean that the refused clearing
        // deleted nothing.
        QCOMPARE(w.app.db.counts().total, 4);
    }

private:
    // Shared by all tests of the class, but entered and left anew around each one.
    WorkingFolder _folder;
};

// Supplies main() with a QApplication, which the widgets and the clipboard need. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(CommandsTest)
#include "CommandsTest.moc"
