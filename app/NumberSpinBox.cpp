#include "app/NumberSpinBox.h"

#include <QLineEdit>
#include <QRegularExpression>

#include <algorithm>

#include <cmath>
#include <limits>

namespace sitelark {

std::optional<int> read_whole_number(const QString& text)
{
    // Plain decimal spellings only: no exponent, no other base, no locale's group separators.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?)([0-9]*)(?:\\.([0-9]*))?\\s*$"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    const QString whole = m.captured(2);
    if (whole.isEmpty())
        return 0;
    bool ok = false;
    const qlonglong magnitude = whole.size() > 12 ? -1 : whole.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    const qlonglong value = m.captured(1) == QLatin1String("-") ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

NumberSpinBox::NumberSpinBox(QWidget* parent) : QSpinBox(parent) {}

QString NumberSpinBox::typed_text() const
{
    return lineEdit()->text();
}

QValidator::State NumberSpinBox::validate(QString&, int&) const
{
    // No test of typed text: it is read when a crawl starts.
    return QValidator::Acceptable;
}

void NumberSpinBox::fixup(QString&) const {}

int NumberSpinBox::valueFromText(const QString& text) const
{
    const std::optional<int> number = read_whole_number(text);
    if (!number)
        return value();
    return std::clamp(*number, minimum(), maximum());
}

void NumberSpinBox::focusOutEvent(QFocusEvent* event)
{
    // Leaving the field shows a typed number as the value it became; text that is no number
    // stays as typed instead of silently turning back into the old value.
    const QString typed = lineEdit()->text();
    QSpinBox::focusOutEvent(event);
    if (!read_whole_number(typed))
        lineEdit()->setText(typed);
}

}  // namespace sitelark
