#include "SitelarkApp.h"
#include "Theme.h"

#include <QApplication>
#include <QWidget>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    sitelark::apply_dark_hacker_theme(app);
    QWidget root;
    try {
        sitelark::SitelarkApp window(root);
        window.update_stats();
        root.show();
        return QApplication::exec();
    } catch (const std::exception& e) {
        // Only construction and the first statistics update can get here: every event handler
        // catches its own failures.
        std::fprintf(stderr, "Sitelark: %s\n", e.what());
        return 1;
    }
}
