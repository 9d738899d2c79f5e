/*
 * Hands addresses and programs to the desktop through Qt, reporting a failed open as false but a
 * failed program start as an exception.
 */
#include "app/Launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace sitelark {

bool DesktopLauncher::open_default(const QString& url)
{
    // Tolerant parsing: the address is handed on as the table shows it.
    return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

void DesktopLauncher::start_detached(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // The child sees end of file at once instead of sharing this program's standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    // The cause is read from the same process object, which still exists while the message is
    // built.
    if (!process.startDetached())
        throw LaunchError(QStringLiteral("Cannot start %1: %2")
                              .arg(program, process.errorString())
                              .toStdString());
}

QString DesktopLauncher::find_executable(const QString& name)
{
    return QStandardPaths::findExecutable(name);
}

Launcher& desktop_launcher()
{
    static DesktopLauncher launcher;
    return launcher;
}

}  // namespace sitelark
