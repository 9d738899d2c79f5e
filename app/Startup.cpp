#include "app/Startup.h"

#include "app/Dialogs.h"
#include "app/SitelarkApp.h"
#include "catalogue/LinkDB.h"

#include <QDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

namespace sitelark {
namespace {

constexpr const char* RUN_WITHOUT_DISPLAY =
    "start it in a desktop session, or without one as \"xvfb-run -a sitelark\"";

bool set(const char* value)
{
    return value != nullptr && *value != '\0';
}

// Qt platforms that draw into no window system: they start wherever the program runs.
bool needs_no_display(std::string_view platform)
{
    for (const std::string_view name :
         {"offscreen", "minimal", "minimalegl", "vnc", "eglfs", "linuxfb", "vkkhrdisplay"}) {
        if (platform == name)
            return true;
    }
    return false;
}

// SQLite's primary result codes, which the catalogue's errors carry (extended codes keep them in
// their low byte).
constexpr int SQLITE_BUSY_CODE = 5;
constexpr int SQLITE_LOCKED_CODE = 6;
constexpr int SQLITE_CANTOPEN_CODE = 14;
constexpr int SQLITE_NOTADB_CODE = 26;

// What the user can do about a catalogue that cannot be opened, by SQLite's reason.
QString what_to_do(const std::exception& e)
{
    const auto* db_error = dynamic_cast<const DatabaseError*>(&e);
    switch (db_error ? db_error->code() & 0xff : 0) {
    case SQLITE_BUSY_CODE:
    case SQLITE_LOCKED_CODE:
        return QStringLiteral(
            "Another program is using the catalogue. Close it, then start "
            "Sitelark again.");
    case SQLITE_NOTADB_CODE:
        return QStringLiteral(
            "The file is not an SQLite database. Move it away, or start "
            "Sitelark in another folder.");
    case SQLITE_CANTOPEN_CODE:
        return QStringLiteral(
            "A folder may be in its place, or the folder may not allow new "
            "files. Start Sitelark in a folder where it can create the file.");
    default:
        return {};
    }
}

QtMessageHandler previous_handler = nullptr;

// Qt's last words when no platform plugin starts; it aborts right after this message.
void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg && message.contains(QLatin1String("no Qt platform plugin"))) {
        std::fprintf(stderr, "Sitelark: cannot open a window on the display \"%s\"; %s.\n",
                     qEnvironmentVariable("DISPLAY").toLocal8Bit().constData(),
                     RUN_WITHOUT_DISPLAY);
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (previous_handler)
        previous_handler(type, context, message);
}

}  // namespace

std::string missing_display_line(const EnvironmentReader& env)
{
    const char* platform = env("QT_QPA_PLATFORM");
    bool needs_x11 = true;
    bool needs_wayland = true;
    if (set(platform)) {
        // A list ("wayland;xcb") is tried in order; each entry may carry options after a colon.
        needs_x11 = needs_wayland = false;
        std::string_view rest(platform);
        while (!rest.empty()) {
            const std::size_t end = rest.find(';');
            std::string_view entry = rest.substr(0, end);
            entry = entry.substr(0, entry.find(':'));
            if (needs_no_display(entry))
                return {};
            needs_x11 = needs_x11 || entry == "xcb";
            needs_wayland = needs_wayland || entry.starts_with("wayland");
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        // A platform this program does not know is left to Qt.
        if (!needs_x11 && !needs_wayland)
            return {};
    }
    if ((needs_x11 && set(env("DISPLAY"))) || (needs_wayland && set(env("WAYLAND_DISPLAY"))))
        return {};
    std::string what = needs_x11 && needs_wayland ? "DISPLAY and WAYLAND_DISPLAY are"
                       : needs_x11                ? "DISPLAY is"
                                                  : "WAYLAND_DISPLAY is";
    return "Sitelark: no display to open its window on (" + what + " not set); " +
           RUN_WITHOUT_DISPLAY + ".";
}

PlatformFailureWatch::PlatformFailureWatch()
{
    previous_handler = qInstallMessageHandler(on_qt_message);
}

PlatformFailureWatch::~PlatformFailureWatch()
{
    qInstallMessageHandler(previous_handler);
    previous_handler = nullptr;
}

std::unique_ptr<SitelarkApp> open_window(QWidget& root, Dialogs& dialogs)
{
    try {
        return std::make_unique<SitelarkApp>(root, dialogs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Sitelark: %s\n", e.what());
        // Started from a desktop launcher, standard error goes where nobody reads it.
        const QString folder = QDir::toNativeSeparators(QDir::currentPath());
        QString text =
            QStringLiteral(
                "Sitelark cannot open its catalogue \"%1\" in the folder %2."
                "\n\n%3")
                .arg(QString::fromLatin1(DB_FILE), folder, QString::fromLocal8Bit(e.what()));
        const QString hint = what_to_do(e);
        if (!hint.isEmpty())
            text += QStringLiteral("\n\n") + hint;
        dialogs.error(nullptr, QString::fromLatin1(APP_NAME), text);
        return nullptr;
    }
}

}  // namespace sitelark
