#pragma once

#include <QColor>
#include <QPlainTextEdit>

namespace sitelark {

class BlinkingCursor;

/// The activity log's text area: a plain-text editor whose insertion cursor is drawn in a colour
/// of its own (Qt draws it as the inverse of the background). GUI thread only.
class LogView final : public QPlainTextEdit {
    Q_OBJECT

public:
    /// A text area with a blinking insertion cursor of `cursor_colour`.
    explicit LogView(QColor cursor_colour, QWidget* parent = nullptr);

    /// The insertion cursor's colour.
    QColor cursor_colour() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    BlinkingCursor* _cursor;
};

}  // namespace sitelark
