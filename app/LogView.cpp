/*
 * Paints an insertion cursor of its own over a plain-text editor: the base class draws the text
 * first, then the cursor goes on top while the widget has the focus. Gaining focus or moving the
 * cursor restarts the blinking, and losing focus stops it.
 */
#include "app/LogView.h"

#include "app/BlinkingCursor.h"

#include <QPainter>

namespace sitelark {

LogView::LogView(QColor cursor_colour, QWidget* parent)
    : QPlainTextEdit(parent),
      _cursor(new BlinkingCursor(cursor_colour, *viewport()))
{
    setCursorWidth(0);  // Qt's own cursor is not drawn; paintEvent draws this one
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            _cursor->restart();
    });
}

QColor LogView::cursor_colour() const
{
    return _cursor->colour();
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(viewport());
    _cursor->paint(painter, cursorRect());
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusInEvent(event);
    _cursor->restart();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    _cursor->stop();
}

}  // namespace sitelark
