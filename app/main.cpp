#include <QApplication>
#include <QLabel>

// Placeholder until the main window lands: opens a window that says so.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel label("Sitelark: the main window is not built yet.");
    label.setWindowTitle("Sitelark");
    label.setMargin(40);
    label.show();
    return QApplication::exec();
}
