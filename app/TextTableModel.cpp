/*
 * Keeps a table's rows in one vector and describes their order and visibility through two index
 * lists: one holds a sorted permutation of all rows, the other the part of it that passes the
 * filter. What views read goes through the second list, so sorting and filtering move integers,
 * not rows. New rows or a new sort rebuild the first list and then the second; a new filter
 * rebuilds the second alone. Long lists are sorted in a job whose result comes back through the
 * inbox, stamped with a generation number that tells whether it still applies.
 */
#include "app/TextTableModel.h"

#include "app/DisplayText.h"
#include "app/Inbox.h"
#include "app/JobThread.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace sitelark {
namespace {

/// The order of rows whose sort column holds `cells`: texts that start with a number by that
/// number, before the others, which go by their text (case-insensitive); ties as they came.
/// Any thread.
std::vector<int> sorted_order(const std::vector<QString>& cells, Qt::SortOrder order)
{
    // What each row's cell sorts by, made once: a sort compares each row many times.
    struct Key {
        bool number = false;
        qint64 value = 0;
        QString text;
    };
    std::vector<Key> keys(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const QString& cell = cells[i];
        Key& key = keys[i];
        qsizetype digits = 0;
        // Eighteen digits stay below the qint64 limit of about 9.2e18, so the conversion cannot
        // overflow; a longer run counts by its first 18. "12 links" gives 12, while "-5" has no
        // leading digit and sorts as text. The 0x80 test leaves out digits of other scripts, which
        // isDigit accepts.
        while (digits < cell.size() && digits < 18 && cell.at(digits).isDigit() &&
               cell.at(digits).unicode() < 0x80)
            ++digits;
        if (digits > 0) {
            key.number = true;
            key.value = QStringView(cell).first(digits).toLongLong();
        }
        key.text = cell.toCaseFolded();
    }
    const auto before = [&keys](int a, int b) {
        const Key& x = keys[static_cast<std::size_t>(a)];
        const Key& y = keys[static_cast<std::size_t>(b)];
        if (x.number != y.number)
            return x.number;
        // Equal numbers fall through to the whole text, so "7 a" comes before "7 b", while "9 x"
        // comes before "10 x" by value.
        if (x.number && x.value != y.value)
            return x.value < y.value;
        return x.text < y.text;
    };
    std::vector<int> rows(cells.size());
    std::iota(rows.begin(), rows.end(), 0);
    // Descending swaps the arguments instead of reversing the result, so tied rows still keep the
    // order they came in. The swap also places plain texts ahead of numbers.
    if (order == Qt::AscendingOrder)
        std::stable_sort(rows.begin(), rows.end(), before);
    else
        std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) { return before(b, a); });
    return rows;
}

}  // namespace

TextTableModel::TextTableModel(QStringList headings, QObject* parent)
    : QAbstractTableModel(parent),
      _headings(std::move(headings)),
      _inbox(std::make_shared<Inbox>(*this))
{
}

TextTableModel::~TextTableModel()
{
    // A sort still running ends on its own; its order goes nowhere.
    _inbox->close();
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
        // A row may hold fewer cells than there are headings; the missing ones read as empty.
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
    if (orientation == Qt::Horizontal && role == Qt::InitialSortOrderRole)
        return _descending_first.contains(section) ? Qt::DescendingOrder : Qt::AscendingOrder;
    return QAbstractTableModel::headerData(section, orientation, role);
}

std::vector<TextTableModel::Row> TextTableModel::set_rows(std::vector<Row> rows)
{
    beginResetModel();
    // After the swap the old indexes no longer fit the rows, so the order is rebuilt first and the
    // filter, which walks that order, second. The reset around both keeps views from reading
    // between the steps.
    std::swap(rows, _rows);
    _sort_rows();
    _apply_filter();
    endResetModel();
    return rows;
}

void TextTableModel::sort(int column, Qt::SortOrder order)
{
    if (column >= columnCount())
        return;
    _sort_column = column;
    _sort_order = order;
    // A sort still running now carries an old number and will be dropped. Its callback then
    // returns before clearing the flag, so the flag is cleared here.
    ++_sort_generation;
    _sorting = false;
    if (column >= 0 && _rows.size() > SORT_BESIDE_ROWS) {
        _sort_beside();
        return;
    }
    std::vector<int> rows(_rows.size());
    std::iota(rows.begin(), rows.end(), 0);
    if (column >= 0)
        rows = sorted_order(_sort_cells(), order);
    _reorder(std::move(rows));
}

// Expects a permutation of all row indexes, hidden rows included, since the filter is applied to
// it afterwards.
void TextTableModel::_reorder(std::vector<int> order)
{
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The persistent indexes (the selection, the current cell) by the rows they stand on.
    const QModelIndexList before = persistentIndexList();
    std::vector<int> rows_before;
    rows_before.reserve(static_cast<std::size_t>(before.size()));
    for (const QModelIndex& index : before)
        rows_before.push_back(_shown[static_cast<std::size_t>(index.row())]);
    _order = std::move(order);
    _apply_filter();
    std::vector<int> position(_rows.size(), -1);
    for (std::size_t i = 0; i < _shown.size(); ++i)
        position[static_cast<std::size_t>(_shown[i])] = static_cast<int>(i);
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row =
            position[static_cast<std::size_t>(rows_before[static_cast<std::size_t>(i)])];
        after.append(index(row, before.at(i).column()));
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TextTableModel::_sort_rows()
{
    ++_sort_generation;
    _sorting = false;
    _order.resize(_rows.size());
    std::iota(_order.begin(), _order.end(), 0);
    if (_sort_column < 0)
        return;
    if (_rows.size() > SORT_BESIDE_ROWS) {
        _sort_beside();
        return;
    }
    _order = sorted_order(_sort_cells(), _sort_order);
}

std::vector<QString> TextTableModel::_sort_cells() const
{
    // Shared with the rows, not copied: a thread may read them while this model replaces its
    // rows.
    std::vector<QString> cells;
    cells.reserve(_rows.size());
    for (const Row& row : _rows)
        cells.push_back(_sort_column < row.cells.size() ? row.cells.at(_sort_column) : QString());
    return cells;
}

// Callers raise the generation first. If this job carries 5 and another sort makes it 6, the
// result of 5 is discarded when it arrives.
void TextTableModel::_sort_beside()
{
    std::vector<QString> cells = _sort_cells();
    if (!_sorter)
        _sorter = std::make_unique<JobThread>();
    const std::uint64_t generation = _sort_generation;
    _sorting = true;
    // The job works on its own cells, order and generation; the model's members are touched just
    // in the callback it posts to the inbox.
    _sorter->post([this, inbox = _inbox, cells = std::move(cells), order = _sort_order,
                   generation]() mutable {
        auto sorted = std::make_shared<std::vector<int>>(sorted_order(cells, order));
        cells = {};  // freed here, beside the GUI thread
        inbox->post([this, sorted, generation] {
            // Runs only while this model exists (its inbox is open).
            if (generation != _sort_generation)
                return;  // the rows or the sort changed since
            _sorting = false;
            _reorder(std::move(*sorted));
        });
    });
}

// Leaves the generation alone: a sort under way stays valid, because its order covers all rows and
// the filter in force is applied when it arrives. Comparing trimmed texts spares a reset, and the
// loss of the selection, when just outer spaces change.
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
    for (const int i : _order) {
        // An empty filter matches at once, even for a row without cells.
        bool match = _filter.isEmpty();
        for (const QString& cell : _rows[static_cast<std::size_t>(i)].cells) {
            if (match)
                break;
            match = cell.contains(_filter, Qt::CaseInsensitive);
        }
        if (match)
            _shown.push_back(i);
    }
}

// Searches line by line for an exact, case-sensitive match and returns the first; a row hidden by
// the filter is not found.
int TextTableModel::find_key(const QString& key) const
{
    for (int r = 0; r < shown(); ++r) {
        if (row_at(r).key == key)
            return r;
    }
    return -1;
}

}  // namespace sitelark
