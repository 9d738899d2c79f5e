// The real file dialogs opened in the catalogue's folder: they must leave the catalogue's files to
// SQLite. Closing any descriptor of a file drops every POSIX lock the process holds on it, so a
// dialog that peeked into "sitelark.db" would let another program on the file delete the live
// write-ahead log under the window.
#include "WindowFixture.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace sitelark;
using namespace sitelark::test;

namespace {

const QString WAL = QStringLiteral("sitelark.db-wal");
const QString SHM = QStringLiteral("sitelark.db-shm");

// The inode numbers on which this process holds a POSIX lock.
std::set<unsigned long> locked_inodes()
{
    std::set<unsigned long> inodes;
    std::ifstream locks("/proc/locks");
    const std::string own_pid = std::to_string(getpid());
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, file;
        fields >> number >> kind;
        if (kind == "->")  // a waiter, listed under the lock it waits for
            fields >> kind;
        fields >> mode >> access >> pid >> file;
        if (kind == "POSIX" && pid == own_pid)
            inodes.insert(std::stoul(file.substr(file.rfind(':') + 1)));
    }
    return inodes;
}

unsigned long inode_of(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Runs `sql` on the catalogue in another process; its output, or "failed: ..." when it failed.
QString peek(const QString& sql)
{
    QProcess tool;
    tool.start(QStringLiteral(CATALOGUE_PEEK), {QString::fromLatin1(DB_FILE), sql});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return QStringLiteral("failed: ") + QString::fromLocal8Bit(tool.readAllStandardError());
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

// Waits for the file dialog to open, shows it the working folder with every file listed, lets it
// work until it has a type for each of `names`, then cancels it. Polls on the GUI thread for at
// most ten seconds.
class CancelFileDialog : public QObject {
public:
    explicit CancelFileDialog(QStringList names) : _names(std::move(names))
    {
        _timer.setInterval(20);
        connect(&_timer, &QTimer::timeout, this, [this] { _poll(); });
        _timer.start();
    }
    bool shown = false;
    bool saw_every_type = false;

private:
    void _poll()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++_ticks > 500)
                _timer.stop();
            return;
        }
        if (!shown) {
            shown = true;
            dialog->setDirectory(QDir::currentPath());
            if (!dialog->nameFilters().isEmpty())
                dialog->selectNameFilter(dialog->nameFilters().constLast());  // all files
        }
        auto* model = dialog->findChild<QFileSystemModel*>();
        bool all = model != nullptr;
        for (const QString& name : _names) {
            if (!all)
                break;
            const QModelIndex at = model->index(QDir::current().absoluteFilePath(name));
            all = at.isValid() && !model->type(at).isEmpty();
        }
        if (all || ++_ticks > 500) {
            saw_every_type = all;
            _timer.stop();
            dialog->reject();
        }
    }

    QStringList _names;
    QTimer _timer;
    int _ticks = 0;
};

}  // namespace

class FileDialogTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void dialogs_leave_the_catalogue_to_sqlite_data()
    {
        QTest::addColumn<QString>("button");
        QTest::newRow("browse") << QStringLiteral("browse_button");
        QTest::newRow("export") << QStringLiteral("export_csv_button");
    }
    void dialogs_leave_the_catalogue_to_sqlite()
    {
        QFETCH(QString, button);
        write_catalogue();
        QWidget root;
        QtDialogs real;
        RecordingLauncher launcher;
        SitelarkApp app(root, real, launcher);
        // A row in the write-ahead log, not yet in the database file.
        add_link(app.db, "https://example.test/by-window", "seed", "anchor", true, 1);
        QVERIFY(QFile::exists(WAL));
        QVERIFY(QFile::exists(SHM));
        const unsigned long db_inode = inode_of(QString::fromLatin1(DB_FILE));
        const unsigned long shm_inode = inode_of(SHM);
        QVERIFY(locked_inodes().count(db_inode));
        QVERIFY(locked_inodes().count(shm_inode));

        CancelFileDialog cancel({QString::fromLatin1(DB_FILE), WAL, SHM});
        root.findChild<QPushButton*>(button)->click();
        QVERIFY(cancel.shown);
        QVERIFY(cancel.saw_every_type);
        // The dialog kept nothing: its settings file can be neither read nor made.
        const QString settings = QSettings(QSettings::UserScope, "QtProject").fileName();
        QVERIFY2(settings.startsWith(QStringLiteral("/dev/null/")), qPrintable(settings));
        QVERIFY(!QFile::exists(settings));

        // The window still holds SQLite's locks on the catalogue and its shared memory.
        QVERIFY(locked_inodes().count(db_inode));
        QVERIFY(locked_inodes().count(shm_inode));
        // Another program reads, writes and closes: the log it shares with the window stays.
        QCOMPARE(peek(QStringLiteral("SELECT COUNT(*) FROM links")), QStringLiteral("5"));
        QCOMPARE(peek(QStringLiteral("INSERT INTO links (url, normalized_url) VALUES "
                                     "('https://example.test/by-tool', 'by-tool'); "
                                     "SELECT COUNT(*) FROM links")),
                 QStringLiteral("6"));
        QVERIFY(QFile::exists(WAL));
        QVERIFY(QFile::exists(SHM));
        // Both sides see every row.
        app.refresh_table();
        QCOMPARE(app.table_model().rowCount(), 6);
        add_link(app.db, "https://example.test/later", "seed", "anchor", true, 1);
        QCOMPARE(peek(QStringLiteral("SELECT COUNT(*) FROM links")), QStringLiteral("7"));
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(FileDialogTest)
#include "FileDialogTest.moc"
