#include "LogView.h"

#include <QApplication>
#include <QPainter>

namespace sitelark {

LogView::LogView(QColor cursor_colour, QWidget* parent)
    : QPlainTextEdit(parent), _cursor_colour(cursor_colour)
{
    setCursorWidth(0);  // Qt's own cursor is not drawn; paintEvent draws this one
    connect(&_blink, &QTimer::timeout, this, [this] {
        _cursor_on = !_cursor_on;
        viewport()->update();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            _restart_blink();
    });
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!_cursor_on || !hasFocus())
        return;
    const QRect at = cursorRect();
    QPainter painter(viewport());
    painter.fillRect(QRect(at.x(), at.y(), 2, at.height()), _cursor_colour);
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    _restart_blink();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    _blink.stop();
    _cursor_on = false;
    viewport()->update();
}

void LogView::_restart_blink()
{
    _cursor_on = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0)
        _blink.start(flash / 2);
    else
        _blink.stop();
    viewport()->update();
}

}  // namespace sitelark
