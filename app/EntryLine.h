#pragma once

#include <QColor>
#include <QLineEdit>

namespace sitelark {

class BlinkingCursor;

/// A one-line entry whose insertion cursor is drawn in a colour of its own (Qt draws it as the
/// inverse of the background). The theme hides Qt's cursor for it. GUI thread only.
class EntryLine final : public QLineEdit {
    Q_OBJECT

public:
    /// The name of the property by which the theme knows an entry that draws its own cursor.
    static constexpr const char* OWN_CURSOR = "sitelark_own_cursor";

    /// An entry with a blinking insertion cursor of `cursor_colour`.
    explicit EntryLine(QColor cursor_colour, QWidget* parent = nullptr);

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
