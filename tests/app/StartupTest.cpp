// Start-up failures that a user started from a desktop launcher would otherwise never see: no
// display to open the window on, and a catalogue that cannot be opened.
#include "ScriptedDialogs.h"
#include "app/SitelarkApp.h"
#include "app/Startup.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <string>

using namespace sitelark;
using namespace sitelark::test;

using Environment = std::map<std::string, std::string>;
// Lets the map travel through QVariant, which addColumn and QFETCH need for a column of this type.
Q_DECLARE_METATYPE(Environment)

class StartupTest : public QObject {
    Q_OBJECT

private slots:
    void a_display_is_found_in_the_environment_data()
    {
        QTest::addColumn<Environment>("env");
        QTest::addColumn<QString>("missing");  // empty when a display is there
        const QString both = QStringLiteral("DISPLAY and WAYLAND_DISPLAY are not set");
        QTest::newRow("nothing set") << Environment{} << both;
        // A variable that is set but empty counts as missing.
        QTest::newRow("empty DISPLAY") << Environment{{"DISPLAY", ""}} << both;
        QTest::newRow("X11") << Environment{{"DISPLAY", ":0"}} << QString();
        QTest::newRow("Wayland") << Environment{{"WAYLAND_DISPLAY", "wayland-0"}} << QString();
        QTest::newRow("offscreen") << Environment{{"QT_QPA_PLATFORM", "offscreen"}} << QString();
        QTest::newRow("minimal with options")
            << Environment{{"QT_QPA_PLATFORM", "minimal:enable_fonts"}} << QString();
        // The value is a list separated by semicolons, and one entry that needs no display is
        // enough.
        QTest::newRow("offscreen as the fallback")
            << Environment{{"QT_QPA_PLATFORM", "xcb;offscreen"}} << QString();
        // Naming a platform narrows the search: a Wayland display is no help to xcb. The
        // parentheses in the expected text make sure that DISPLAY alone is reported.
        QTest::newRow("xcb without DISPLAY")
            << Environment{{"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", "wayland-0"}}
            << QStringLiteral("(DISPLAY is not set)");
        QTest::newRow("wayland without WAYLAND_DISPLAY")
            << Environment{{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}
            << QStringLiteral("(WAYLAND_DISPLAY is not set)");
        // The first platform has no display here but the second has, so nothing is missing.
        QTest::newRow("xcb or wayland")
            << Environment{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}} << QString();
    }

    void a_display_is_found_in_the_environment()
    {
        QFETCH(Environment, env);
        QFETCH(QString, missing);
        // The lookup is passed in with the shape of getenv, null for an unset name, so the rows
        // need not change this process's environment. The pointers it returns point into env,
        // which outlives the call.
        const std::string line = missing_display_line([&env](const char* name) -> const char* {
            const auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
        // Needs its own branch: every string contains the empty string, so the contains() check
        // below would pass whatever the line said.
        if (missing.isEmpty()) {
            QCOMPARE(QString::fromStdString(line), QString());
            return;
        }
        QVERIFY2(QString::fromStdString(line).contains(missing), line.c_str());
        QVERIFY2(QString::fromStdString(line).contains(QLatin1String("xvfb-run")), line.c_str());
        QVERIFY(line.find('\n') == std::string::npos);
    }

    // The real program, started with no display at all or with one that cannot be reached:
    // one line of its own on standard error (not Qt's advice to reinstall) and status 1.
    void the_program_says_which_display_is_missing_data()
    {
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty environment") << QStringList() << QStringLiteral("not set");
        QTest::newRow("X11 display that is not there")
            << QStringList{QStringLiteral("DISPLAY=:9317")}
            << QStringLiteral("cannot open a window on the display \":9317\"");
    }

    void the_program_says_which_display_is_missing()
    {
        QFETCH(QStringList, env);
        QFETCH(QString, says);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QProcessEnvironment environment;
        // Splits at the first equals sign: "DISPLAY=:9317" gives the name "DISPLAY" and the value
        // ":9317". Later equals signs would stay in the value.
        for (const QString& entry : env)
            environment.insert(entry.section(QLatin1Char('='), 0, 0),
                               entry.section(QLatin1Char('='), 1));
        // An empty environment is replaced by the parent's unless it holds something.
        environment.insert(QStringLiteral("HOME"), folder.path());
        QProcess program;
        program.setProcessEnvironment(environment);
        // The program runs in the empty folder, so the check at the end can tell whether it
        // created a catalogue there.
        program.setWorkingDirectory(folder.path());
        program.start(QStringLiteral(SITELARK_PROGRAM), {});
        // Also false when the program could not be started, so a wrong path fails here and not in
        // the text checks.
        QVERIFY(program.waitForFinished(60'000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        // Dropping empty parts removes the piece after the final newline, so the last element is
        // the last line with text.
        const QStringList lines = QString::fromLocal8Bit(program.readAllStandardError())
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        // Qt may have said why it could not connect; the last word is the program's.
        const QString last = lines.constLast();
        QVERIFY2(last.startsWith(QLatin1String("Sitelark: ")), qPrintable(last));
        QVERIFY2(last.contains(says), qPrintable(last));
        QVERIFY2(last.contains(QLatin1String("xvfb-run")), qPrintable(last));
        QVERIFY2(!lines.join(QLatin1Char('\n')).contains(QLatin1String("Reinstalling")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // Nothing was created in the working folder.
        QVERIFY(!QFile::exists(folder.filePath(QString::fromLatin1(DB_FILE))));
    }

    void a_catalogue_that_cannot_be_opened_is_shown_in_a_box_data()
    {
        QTest::addColumn<bool>("as_folder");
        QTest::addColumn<QString>("cause");  // SQLite's words
        QTest::addColumn<QString>("hint");   // what the user can do
        QTest::newRow("a folder") << true << QStringLiteral("unable to open database file")
                                  << QStringLiteral("A folder may be in its place");
        QTest::newRow("not a database")
            << false << QStringLiteral("file is not a database") << QStringLiteral("Move it away");
    }

    // Puts something unusable where the catalogue belongs, opens the window and checks three
    // things: no window comes back, one error box tells cause, place and remedy, and a file that
    // was there keeps its bytes.
    void a_catalogue_that_cannot_be_opened_is_shown_in_a_box()
    {
        QFETCH(bool, as_folder);
        QFETCH(QString, cause);
        QFETCH(QString, hint);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString previous = QDir::currentPath();
        // open_window is given no path, so the catalogue's place is set through the current
        // folder.
        QVERIFY(QDir::setCurrent(folder.path()));
        const QString path = folder.filePath(QString::fromLatin1(DB_FILE));
        if (as_folder) {
            QVERIFY(QDir().mkdir(path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // These bytes lack the header SQLite expects at the start of a file, which gives the
            // "not a database" failure.
            file.write(QByteArray(4096, 'x'));
        }
        // Taken before the window is opened, for the comparison at the end. A folder has no bytes
        // to compare and gets an empty array.
        const QByteArray before = as_folder ? QByteArray() : [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();

        ScriptedDialogs dialogs;
        // Exactly one box is scripted; a second one, or one of another kind, would fail the test
        // in ScriptedDialogs.
        dialogs.expect(ScriptedDialogs::Kind::error);
        QWidget root;
        const auto window = open_window(root, dialogs);
        // Goes back before the checks, since a failing QVERIFY returns from the function and would
        // leave later tests in a folder that is about to be removed.
        QVERIFY(QDir::setCurrent(previous));

        QVERIFY(!window);
        QVERIFY(dialogs.all_shown());
        // Safe to take the front: all_shown() has just confirmed that the scripted box was used,
        // and each call is recorded.
        const ScriptedDialogs::Shown& box = dialogs.shown().front();
        QCOMPARE(box.title, QStringLiteral("Sitelark"));
        QVERIFY2(box.text.contains(QLatin1String("sitelark.db")), qPrintable(box.text));
        // The canonical path is compared because the temporary folder may be reached through a
        // symbolic link, while the box names the resolved place.
        QVERIFY2(box.text.contains(QDir::toNativeSeparators(QDir(folder.path()).canonicalPath())),
                 qPrintable(box.text));
        // The failure's own words, from the catalogue.
        QVERIFY2(box.text.contains(cause), qPrintable(box.text));
        QVERIFY2(box.text.contains(hint), qPrintable(box.text));
        // What was there is left as it was.
        if (!as_folder) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
        }
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
