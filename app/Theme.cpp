/*
 * Gives the application its look in three layers: a wrapped Fusion style, a palette and a style
 * sheet, the last two filled from the same colour constants. Where the sheet names a colour for a
 * widget it wins over the palette, which serves what the sheet leaves out, such as tooltips. The
 * style wrapper changes a single measurement, the width of the text cursor, for widgets that ask
 * for it through a property.
 */
#include "app/Theme.h"

#include "app/EntryLine.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace sitelark {
namespace {

// Widgets pick their settings by kind; what is not set here comes from Fusion. The log area is
// not themed: the window gives it its own colours.
QString style_sheet()
{
    using namespace theme;
    // The first call fills %1 to %9 in the order of its arguments, and the second fills %10, the
    // one left. Qt matches arguments to the placeholders present, lowest number first, so a number
    // that drops out shifts those after it: %7 is used in one rule, and without it SUCCESS would
    // land on %8, where BLACK belongs. The QWidget rule stays first because it also matches
    // subclasses with the same weight as their own plain type rules, and among equals the later
    // rule wins.
    return QStringLiteral(R"(
QWidget { background-color: %1; color: %5; }
QFrame, QSplitter, QSplitter::handle { background-color: %1; }
QLabel { background-color: %1; color: %5; }
QPushButton { background-color: %2; color: %5; border: 0px; padding: 6px; }
QPushButton:hover { background-color: %3; color: %4; }
QPushButton:pressed { background-color: %3; color: %4; }
QPushButton:focus { outline: none; border: 1px solid %6; }
QLineEdit { background-color: %8; color: %4; border: 1px solid %6; selection-background-color: %9;
            selection-color: %4; }
QLineEdit:disabled { color: %10; }
QSpinBox { background-color: %2; color: %5; }
QComboBox { background-color: %8; color: %5; border: 1px solid %6; padding: 2px 6px; }
QComboBox::drop-down { border: 0px; width: 16px; }
QComboBox::down-arrow { image: url(:/sitelark/combo-arrow.png); width: 9px; height: 5px; }
QComboBox QAbstractItemView { background-color: %8; color: %5; selection-background-color: %9;
                              selection-color: %4; }
QCheckBox { background-color: %1; color: %5; padding: 4px; }
QCheckBox:hover { background-color: %1; color: %4; }
QCheckBox::indicator { width: 12px; height: 12px; border: 1px solid %4; background-color: %8; }
QCheckBox::indicator:checked { background-color: %4; }
QTableView { background-color: %8; color: %5; border: 1px solid %1; gridline-color: %1;
             selection-background-color: %9; selection-color: %4; }
QHeaderView { background-color: %1; }
QHeaderView::section { background-color: %1; color: %4; border: 0px; padding: 2px 4px; }
QHeaderView::section:hover { background-color: %1; color: %4; }
QTableCornerButton::section { background-color: %1; border: 0px; }
QScrollBar:vertical { background-color: %1; border: 0px; width: 14px; margin: 14px 0; }
QScrollBar::handle:vertical { background-color: %1; border: 1px solid %4; min-height: 24px; }
QScrollBar::add-line:vertical { background-color: %1; border: 1px solid %4; height: 13px;
                                subcontrol-position: bottom; subcontrol-origin: margin; }
QScrollBar::sub-line:vertical { background-color: %1; border: 1px solid %4; height: 13px;
                                subcontrol-position: top; subcontrol-origin: margin; }
QScrollBar::up-arrow:vertical { image: url(:/sitelark/arrow-up.png); width: 9px; height: 5px; }
QScrollBar::down-arrow:vertical { image: url(:/sitelark/arrow-down.png); width: 9px; height: 5px; }
QScrollBar::add-line:vertical:pressed, QScrollBar::sub-line:vertical:pressed { background-color: %7; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background-color: %1; }
QScrollBar:horizontal { background-color: %1; border: 1px solid %6; height: 14px; }
QScrollBar::handle:horizontal { background-color: %1; border: 1px solid %6; min-width: 24px; }
QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background-color: %1; }
)")
        .arg(QLatin1String(BG), QLatin1String(PANEL), QLatin1String(ELEV), QLatin1String(ACCENT),
             QLatin1String(TEXT), QLatin1String(BORDER), QLatin1String(SUCCESS),
             QLatin1String(BLACK), QLatin1String(SELECTED_BG))
        .arg(QLatin1String(DISABLED_TEXT));
}

// Each colour is set without a colour group, so it holds for active, inactive and disabled widgets
// alike; the grey of a disabled line edit comes from the style sheet.
QPalette dark_palette()
{
    using namespace theme;
    QPalette p;
    p.setColor(QPalette::Window, QColor(BG));
    p.setColor(QPalette::WindowText, QColor(TEXT));
    // Base and AlternateBase are equal, so alternating rows show no stripes. The sheet overrides
    // Base for tables and line edits, which get BLACK.
    p.setColor(QPalette::Base, QColor(PANEL));
    p.setColor(QPalette::AlternateBase, QColor(PANEL));
    p.setColor(QPalette::Text, QColor(TEXT));
    p.setColor(QPalette::Button, QColor(PANEL));
    p.setColor(QPalette::ButtonText, QColor(TEXT));
    p.setColor(QPalette::Highlight, QColor(SELECTED_BG));
    p.setColor(QPalette::HighlightedText, QColor(ACCENT));
    p.setColor(QPalette::ToolTipBase, QColor(ELEV));
    p.setColor(QPalette::ToolTipText, QColor(TEXT));
    p.setColor(QPalette::PlaceholderText, QColor(BORDER));
    // The bevel shades Light, Midlight and Dark equal the window colour, so edges drawn with them
    // vanish into the background.
    p.setColor(QPalette::Light, QColor(BG));
    p.setColor(QPalette::Midlight, QColor(BG));
    p.setColor(QPalette::Dark, QColor(BG));
    p.setColor(QPalette::Mid, QColor(BORDER));
    p.setColor(QPalette::Shadow, QColor(BLACK));
    p.setColor(QPalette::Link, QColor(ACCENT));
    return p;
}

// Fusion, except that entries which draw their own insertion cursor get none from Qt.
class ThemeStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override
    {
        // A line edit asks without naming itself; its option does.
        const QObject* asker = widget ? widget : option ? option->styleObject : nullptr;
        // The metric is tested first, so the property lookup is spared for other measurements. An
        // object without the property returns an invalid variant, which reads as false, and keeps
        // the normal cursor width.
        if (metric == PM_TextCursorWidth && asker &&
            asker->property(EntryLine::OWN_CURSOR).toBool())
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

}  // namespace

void apply_dark_hacker_theme(QApplication& root)
{
    // The proxy takes ownership of the Fusion style, and the application takes ownership of the
    // proxy. If Fusion cannot be created, the current style stays and the palette and sheet still
    // apply, but entries with their own cursor then get Qt's as well.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new ThemeStyle(fusion));
    QApplication::setPalette(dark_palette());
    root.setStyleSheet(style_sheet());
}

}  // namespace sitelark
