#include "app/SitelarkApp.h"
#include "app/Startup.h"
#include "app/Theme.h"
#include "crawler/HttpClient.h"
#include "crawler/ProcessLimits.h"

#include <QApplication>
#include <QIcon>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

int main(int argc, char* argv[])
{
    // Without a display Qt would abort with advice that does not apply; say what is missing.
    const std::string no_display = sitelark::missing_display_line(
        [](const char* name) -> const char* { return std::getenv(name); });
    if (!no_display.empty()) {
        std::fprintf(stderr, "%s\n", no_display.c_str());
        return 1;
    }
    // A crawl's workers hold several descriptors each; the usual soft limit of 1,024 is too few.
    sitelark::raise_descriptor_limit();
    sitelark::limit_malloc_arenas();
    try {
        // libcurl's process-wide set-up must come before any thread starts, Qt's included.
        sitelark::init_http_library();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Sitelark: %s\n", e.what());
        return 1;
    }
    // The program reads no command line: Qt is given only the program's name, so that its own
    // options (-reverse, -style, -platform ...) are not read either.
    int qt_argc = argc > 0 ? 1 : 0;
    // A display that is named but cannot be reached is found only by Qt, which then aborts.
    std::optional<sitelark::PlatformFailureWatch> watch(std::in_place);
    QApplication app(qt_argc, argv);
    watch.reset();
    // The desktop entry this window belongs to (Wayland matches windows to entries by it), and
    // its icon: the installed theme's, or the copy built into the program.
    QGuiApplication::setDesktopFileName(QStringLiteral("sitelark"));
    QIcon built_in;
    for (const int size : {16, 32, 48, 256})
        built_in.addFile(QStringLiteral(":/sitelark/icons/%1x%1/apps/sitelark.png").arg(size));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("sitelark"), built_in));
    sitelark::apply_dark_hacker_theme(app);
    QWidget root;
    // Building the window loads the table and the statistics line; counting the catalogue a
    // second time would only delay the first paint (a third of a second at a million rows). A
    // catalogue that cannot be opened is reported on standard error and in a box.
    const std::unique_ptr<sitelark::SitelarkApp> window =
        sitelark::open_window(root, sitelark::qt_dialogs());
    if (!window)
        return 1;
    root.show();
    // Closing the window ends the program at once, also during a crawl.
    return window->end_program(QApplication::exec());
}
