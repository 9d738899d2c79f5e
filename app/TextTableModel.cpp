#include "app/TextTableModel.h"

#include "app/DisplayText.h"

#include <utility>

namespace sitelark {

TextTableModel::TextTableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent),
      _headings(std::move(headings))
{
}

int TextTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : shown();
}

int TextTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_headings.size());
}

QVariant TextTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown() || index.column() >= columnCount())
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        const QStringList& cells = row_at(index.row()).cells;
        return index.column() < cells.size() ? bounded_for_display(cells.at(index.column()))
                                             : QString();
    }
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < _headings.size())
        return _headings.at(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

std::vector<TextTableModel::Row> TextTableModel::set_rows(std::vector<Row> rows)
{
    beginResetModel();
    std::swap(rows, _rows);
    _apply_filter();
    endResetModel();
    return rows;
}

void TextTableModel::set_filter(const QString& filter)
{
    const QString trimmed = filter.trimmed();
    if (trimmed == _filter)
        return;
    beginResetModel();
    _filter = trimmed;
    _apply_filter();
    endResetModel();
}

void TextTableModel::_apply_filter()
{
    _shown.clear();
    _shown.reserve(_rows.size());
    for (std::size_t i = 0; i < _rows.size(); ++i) {
        bool match = _filter.isEmpty();
        for (const QString& cell : _rows[i].cells) {
            if (match)
                break;
            match = cell.contains(_filter, Qt::CaseInsensitive);
        }
        if (match)
            _shown.push_back(static_cast<int>(i));
    }
}

int TextTableModel::find_key(const QString& key) const
{
    for (int r = 0; r < shown(); ++r) {
        if (row_at(r).key == key)
            return r;
    }
    return -1;
}

}  // namespace sitelark
