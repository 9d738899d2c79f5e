/*
 * Flips a visibility flag on a timer and asks the surface to repaint; drawing happens only when
 * that widget calls paint.
 */
#include "app/BlinkingCursor.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace sitelark {

BlinkingCursor::BlinkingCursor(QColor colour, QWidget& surface)
    : QObject(&surface),
      _surface(surface),
      _colour(colour)
{
    connect(&_blink, &QTimer::timeout, this, [this] {
        _on = !_on;
        _surface.update();
    });
}

void BlinkingCursor::restart()
{
    _on = true;
    // The flash time covers a full on-off period, so 1000 ms flips every 500 ms. Zero or less
    // stops the timer and leaves the cursor steadily shown.
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0)
        _blink.start(flash / 2);
    else
        _blink.stop();
    _surface.update();
}

void BlinkingCursor::stop()
{
    _blink.stop();
    _on = false;
    _surface.update();
}

void BlinkingCursor::paint(QPainter& painter, const QRect& at) const
{
    if (_on)
        painter.fillRect(QRect(at.x(), at.y(), 2, at.height()), _colour);
}

}  // namespace sitelark
