#include "app/SitelarkApp.h"
#include "app/Theme.h"
#include "crawler/HttpClient.h"
#include "crawler/ProcessLimits.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    // A crawl's workers hold several descriptors each; the usual soft limit of 1,024 is too few.
    sitelark::raise_descriptor_limit();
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
    QApplication app(qt_argc, argv);
    sitelark::apply_dark_hacker_theme(app);
    QWidget root;
    try {
        // Building the window loads the table and the statistics line; counting the catalogue a
        // second time would only delay the first paint (a third of a second at a million rows).
        sitelark::SitelarkApp window(root);
        root.show();
        // Closing the window ends the program at once, also during a crawl.
        return window.end_program(QApplication::exec());
    } catch (const std::exception& e) {
        // Only construction can get here: every event handler catches its own failures.
        std::fprintf(stderr, "Sitelark: %s\n", e.what());
        return 1;
    }
}
