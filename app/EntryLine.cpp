#include "app/EntryLine.h"

#include "app/BlinkingCursor.h"

#include <QPainter>

namespace sitelark {

EntryLine::EntryLine(QColor cursor_colour, QWidget* parent)
    : QLineEdit(parent),
      _cursor(new BlinkingCursor(cursor_colour, *this))
{
    setProperty(OWN_CURSOR, true);
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] {
        if (hasFocus())
            _cursor->restart();
    });
}

QColor EntryLine::cursor_colour() const
{
    return _cursor->colour();
}

void EntryLine::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus() || isReadOnly())
        return;
    // QLineEdit's cursor rectangle reaches 5 pixels to the left of the cursor (and 4 past its
    // width, here none) so that repainting it leaves no trace.
    const QRect around = cursorRect();
    QPainter painter(this);
    _cursor->paint(painter, QRect(around.x() + 5, around.y(), 2, around.height()));
}

void EntryLine::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    _cursor->restart();
}

void EntryLine::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    _cursor->stop();
}

}  // namespace sitelark
