#pragma once

#include "app/Launcher.h"

#include <QStringList>

#include <vector>

namespace sitelark::test {

/// A launcher that starts nothing and records what would have been started.
class RecordingLauncher final : public Launcher {
public:
    /// One request: "default" for the desktop's browser, else the program started.
    struct Launch {
        QString program;
        QStringList arguments;
    };

    bool default_works = true;   ///< what open_default answers
    QString xdg_open;            ///< what find_executable("xdg-open") answers
    bool programs_start = true;  ///< false: start_detached throws LaunchError
    std::vector<Launch> launches;

    bool open_default(const QString& url) override
    {
        launches.push_back({QStringLiteral("default"), {url}});
        return default_works;
    }
    void start_detached(const QString& program, const QStringList& arguments) override
    {
        if (!programs_start)
            throw LaunchError("Cannot start " + program.toStdString() + ": No such file");
        launches.push_back({program, arguments});
    }
    QString find_executable(const QString& name) override
    {
        return name == QLatin1String("xdg-open") ? xdg_open : QString();
    }
};

}  // namespace sitelark::test
