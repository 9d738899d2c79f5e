#pragma once

#include "base/Error.h"

#include <QString>
#include <QStringList>

namespace sitelark {

/// A program that could not be started; the message names the program and the cause.
class LaunchError : public Error {
public:
    using Error::Error;
};

/// How the window hands an address to a browser, behind one interface so that tests can see what
/// would have been started without starting anything. GUI thread only.
class Launcher {
public:
    virtual ~Launcher() = default;

    /// Asks the desktop to open `url` in the default browser; false when the request failed.
    virtual bool open_default(const QString& url) = 0;
    /// Starts `program` in the background with `arguments` (no shell, not waited for). Throws
    /// LaunchError when the program cannot be started.
    virtual void start_detached(const QString& program, const QStringList& arguments) = 0;
    /// The full path of the executable `name` on the search path, or empty text.
    virtual QString find_executable(const QString& name) = 0;
};

/// The real launcher: QDesktopServices, QProcess and QStandardPaths. GUI thread only.
class DesktopLauncher final : public Launcher {
public:
    bool open_default(const QString& url) override;
    void start_detached(const QString& program, const QStringList& arguments) override;
    QString find_executable(const QString& name) override;
};

/// The process-wide real launcher, used when a window is given none. GUI thread only.
Launcher& desktop_launcher();

}  // namespace sitelark
