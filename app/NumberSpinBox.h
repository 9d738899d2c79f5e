#pragma once

#include <QSpinBox>

#include <optional>

namespace sitelark {

/// Reads a number field's text as a whole number: blanks around it are ignored, a decimal number
/// ("7.9", "-2.5", ".5") is cut to its whole part toward zero; anything else, an empty text or a
/// number beyond the range of int gives nothing. Any thread.
std::optional<int> read_whole_number(const QString& text);

/// A spin box that steps by 1 between its bounds but keeps whatever text the user types, so that
/// the text can be read when it is needed (read_whole_number). Typed numbers become its value as
/// usual; other text stays shown as typed until the next step. GUI thread only.
class NumberSpinBox final : public QSpinBox {
    Q_OBJECT

public:
    explicit NumberSpinBox(QWidget* parent = nullptr);

    /// The text in the field, as typed.
    QString typed_text() const;

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;

protected:
    int valueFromText(const QString& text) const override;
    void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace sitelark
