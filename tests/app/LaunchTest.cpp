// Opening links with a real program: a stand-in browser that records the arguments it was
// started with. Every address must reach it as exactly one argument, unchanged, with no shell
// in between to read quotes, substitutions or separators in it.
#include "ScriptedDialogs.h"
#include "WindowFixture.h"
#include "app/Launcher.h"
#include "app/LinkTableModel.h"
#include "app/SitelarkApp.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace sitelark;
using namespace sitelark::test;

namespace {

// Addresses that a shell would take apart or run.
const char* const HOSTILE_URLS[] = {
    "https://example.test/a b?q=\"x\"&y='z'",       "https://example.test/$(touch pwned-subst)",
    "https://example.test/;touch pwned-semicolon;", "https://example.test/`touch pwned-backtick`",
    "https://example.test/ä|cat>pwned-pipe &",      "https://example.test/*?glob=[a]",
};

}  // namespace

class LaunchTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void a_custom_browser_gets_the_address_as_its_only_argument()
    {
        {
            LinkDB db(DB_FILE);
            for (const char* url : HOSTILE_URLS)
                add_link(db, url, "seed", "anchor", true, 1);
        }
        // The browser lives in a folder whose path has blanks: the path is one program, never
        // split. It writes each argument followed by a NUL into a file of its own per start.
        const QString bin = QDir::current().absoluteFilePath(QStringLiteral("my browser"));
        QVERIFY(QDir().mkpath(bin));
        const QString calls = QDir::current().absoluteFilePath(QStringLiteral("calls"));
        QVERIFY(QDir().mkpath(calls));
        const QString browser = bin + QStringLiteral("/fake browser");
        {
            QFile f(browser);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Written under another name first, so that the test never sees a half-written file.
            f.write(QStringLiteral("#!/bin/sh\n"
                                   "part=\"%1/partial-$$\"\n"
                                   "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$part\"\n"
                                   "mv \"$part\" \"%1/call-$$\"\n")
                        .arg(calls)
                        .toUtf8());
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }

        QWidget root;
        ScriptedDialogs dialogs;
        SitelarkApp app(root, dialogs, desktop_launcher());
        app.browser_combo->setCurrentText(QStringLiteral("Custom Browser Path"));
        app.on_browser_mode_change();
        app.browser_path_entry->setText(QStringLiteral("  ") + browser + QStringLiteral(" "));

        const int count = static_cast<int>(std::size(HOSTILE_URLS));
        QCOMPARE(app.tree->model()->rowCount(), count);
        for (int row = 0; row < count; ++row) {
            app.tree->selectionModel()->select(
                app.tree->model()->index(row, 0),
                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            const QString url = QString::fromUtf8(HOSTILE_URLS[row]);
            app.open_selected_link();
            QVERIFY2(dialogs.shown().empty(), "a box was shown");

            QDir dir(calls);
            QTRY_COMPARE_WITH_TIMEOUT(dir.entryList({QStringLiteral("call-*")}, QDir::Files).size(),
                                      1, 10000);
            const QString file = dir.entryList({QStringLiteral("call-*")}, QDir::Files).first();
            QFile recorded(dir.filePath(file));
            QVERIFY(recorded.open(QIODevice::ReadOnly));
            const QByteArray bytes = recorded.readAll();
            recorded.close();
            QVERIFY(recorded.remove());
            QCOMPARE(bytes, url.toUtf8() + QByteArray(1, '\0'));
            QTRY_VERIFY(app.log_text->toPlainText().contains(QStringLiteral("[open] ") + url));
        }
        // Nothing that a shell would have run has run.
        for (const QString& where : {QDir::currentPath(), bin, calls})
            QCOMPARE(QDir(where).entryList({QStringLiteral("pwned*")}).size(), 0);
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(LaunchTest)
#include "LaunchTest.moc"
