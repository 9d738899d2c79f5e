#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace sitelark {

class Dialogs;
class SitelarkApp;

/// Reads one environment variable: its value, or null when it is not set.
using EnvironmentReader = std::function<const char*(const char*)>;

/// The line to print when the window has nowhere to open: empty when the environment names a
/// display (DISPLAY, WAYLAND_DISPLAY) or a Qt platform that needs none (offscreen, minimal and
/// the other non-windowing platforms of QT_QPA_PLATFORM). Any thread.
std::string missing_display_line(const EnvironmentReader& env);

/// Watches Qt's messages while the application object is built: when no platform plugin could
/// be started (a display that is named but cannot be reached), prints one line of the program's
/// own instead of Qt's advice to reinstall, and ends the process with status 1. Qt's other
/// messages pass on unchanged. Undone by its destructor; one at a time, main thread only.
class PlatformFailureWatch {
public:
    PlatformFailureWatch();
    ~PlatformFailureWatch();
    PlatformFailureWatch(const PlatformFailureWatch&) = delete;
    PlatformFailureWatch& operator=(const PlatformFailureWatch&) = delete;
};

/// Builds the window in `root`. When the catalogue cannot be opened (not a database, a folder,
/// locked by another process), writes one line to standard error, shows it in an error box
/// through `dialogs`, and returns null. GUI thread only.
std::unique_ptr<SitelarkApp> open_window(QWidget& root, Dialogs& dialogs);

}  // namespace sitelark
