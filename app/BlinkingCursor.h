#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>

class QPainter;
class QRect;
class QWidget;

namespace sitelark {

/// An insertion cursor in a colour of its own, for text widgets whose cursor Qt draws as the
/// inverse of the background (white on the theme's black). The widget hides Qt's cursor, calls
/// `paint` at the end of its paint event and `restart`/`stop` when it gains or loses the focus
/// or its cursor moves. Blinks at the desktop's rate. GUI thread only.
class BlinkingCursor final : public QObject {
    Q_OBJECT

public:
    /// A cursor of `colour` that repaints `surface` (the widget it is drawn on) as it blinks.
    BlinkingCursor(QColor colour, QWidget& surface);

    /// The cursor's colour.
    QColor colour() const { return _colour; }
    /// Shows the cursor now and blinks it from here.
    void restart();
    /// Hides the cursor until the next restart.
    void stop();
    /// Draws the cursor, two pixels wide at the left of `at`, while it is shown.
    void paint(QPainter& painter, const QRect& at) const;

private:
    QWidget& _surface;
    QColor _colour;
    QTimer _blink;
    bool _on = false;
};

}  // namespace sitelark
