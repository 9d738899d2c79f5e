/*
 * Serves link rows held in memory to a Qt view as text. Each cell goes through _value, which picks
 * the column's value and a formatter for it; data asks for text cut to the display limit,
 * display_value and display_values for the whole text. Since set_rows replaces the rows as a set,
 * a row number from find_url holds only until the next call.
 */
#include "app/LinkTableModel.h"

#include "app/DisplayText.h"

namespace sitelark {
namespace {

// A stored text, whole, or bounded to `limit` characters when one is given (0: whole).
QString text_of(LinkValue value, qsizetype limit)
{
    const std::string_view text = value.as_text();
    if (limit > 0)
        return bounded_for_display(text, limit);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString number_of(LinkValue value, qsizetype limit)
{
    // A number column holding text (not written by this program) still shows what is stored.
    if (value.is_text())
        return text_of(value, limit);
    if (value.is_null())
        return {};
    return QString::number(value.as_int());
}

QString flag_of(LinkValue value)
{
    // An integer is set unless it is 0, so 2 shows "yes"; other values go by whether their text is
    // empty.
    const bool set = value.is_int() ? value.as_int() != 0 : !value.as_text().empty();
    return set ? QStringLiteral("yes") : QStringLiteral("no");
}

}  // namespace

LinkTableModel::LinkTableModel(QObject* parent) : QAbstractTableModel(parent) {}

std::vector<LinkRow> LinkTableModel::set_rows(std::vector<LinkRow> rows)
{
    beginResetModel();
    // After the swap the parameter holds the old rows, so the caller decides when and where they
    // are freed, outside the reset.
    _rows.swap(rows);
    endResetModel();
    return rows;
}

QString LinkTableModel::display_value(int row, TableColumn column) const
{
    return _value(row, column, 0);
}

QString LinkTableModel::_value(int row, TableColumn column, qsizetype limit) const
{
    // The row is not checked here: data does it through checkIndex, other callers must pass one
    // below the row count.
    const LinkRow& r = _rows[static_cast<std::size_t>(row)];
    switch (column) {
    case TableColumn::id:
        return number_of(r[Column::id], limit);
    case TableColumn::url:
        return text_of(r[Column::url], limit);
    case TableColumn::source_url:
        return text_of(r[Column::source_url], limit);
    case TableColumn::type:
        return text_of(r[Column::link_type], limit);
    case TableColumn::internal:
        return flag_of(r[Column::is_internal]);
    case TableColumn::visited:
        return flag_of(r[Column::was_visited]);
    case TableColumn::status:
        return number_of(r[Column::status_code], limit);
    case TableColumn::content_type:
        return text_of(r[Column::content_type], limit);
    case TableColumn::depth:
        return number_of(r[Column::depth], limit);
    }
    return {};
}

QStringList LinkTableModel::display_values(int row) const
{
    QStringList values;
    values.reserve(TABLE_COLUMN_COUNT);
    for (int c = 0; c < TABLE_COLUMN_COUNT; ++c)
        values.append(display_value(row, static_cast<TableColumn>(c)));
    return values;
}

int LinkTableModel::find_url(std::string_view url) const
{
    // A linear search over the stored text, not the shortened one; with duplicates the first row
    // wins.
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        if (_rows[i][Column::url].as_text() == url)
            return static_cast<int>(i);
    }
    return -1;
}

std::size_t LinkTableModel::memory_bytes() const
{
    // Capacity rather than size: 5 rows in room for 8 count as 8.
    std::size_t bytes = _rows.capacity() * sizeof(LinkRow);
    for (const LinkRow& row : _rows)
        bytes += row.heap_bytes();
    return bytes;
}

int LinkTableModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

int LinkTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : TABLE_COLUMN_COUNT;
}

QVariant LinkTableModel::data(const QModelIndex& index, int role) const
{
    // Also refuses indexes of another model or beyond the current rows, which _value relies on.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return _value(index.row(), static_cast<TableColumn>(index.column()), DISPLAY_TEXT_LIMIT);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

QVariant LinkTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headings fall to the base class, which numbers them from 1.
    if (orientation != Qt::Horizontal || section < 0 || section >= TABLE_COLUMN_COUNT)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromLatin1(TABLE_HEADINGS[static_cast<std::size_t>(section)]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    return {};
}

}  // namespace sitelark
