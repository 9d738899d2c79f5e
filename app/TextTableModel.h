#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace sitelark {

class Inbox;
class JobThread;

/// A read-only table of texts with fixed headings, for the Broken Links window's lists: rows
/// made beside the GUI thread are handed over whole, and a filter hides the rows none of whose
/// texts contains it (case-insensitive). Sorted by a column, the rows keep that order as new
/// rows replace them; a text that starts with a number sorts by that number. A list of more
/// than SORT_BESIDE_ROWS rows is sorted on a thread of its own (at 50,000 URLs the keys and the
/// sort take tens of milliseconds): it shows its rows in their former order, or as they came,
/// until the new order is ready. Each row may carry a key (a URL) that the view acts on. GUI
/// thread only.
class TextTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    /// One row: its texts, one per heading, the key the commands use (a URL) and, for a
    /// missing anchor, the fragment its links name.
    struct Row {
        QStringList cells;
        QString key;
        QString fragment;
    };

    /// Lists of more rows than this are sorted beside the GUI thread.
    static constexpr std::size_t SORT_BESIDE_ROWS = 4096;

    explicit TextTableModel(QStringList headings, QObject* parent = nullptr);
    ~TextTableModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    /// Orders the rows by `column`: texts that start with a number by that number, before the
    /// others, which go by their text (case-insensitive); rows that tie keep the order they
    /// came in. A column of -1 gives back the order they came in. Selections follow their rows.
    /// A long list is sorted beside the GUI thread and reordered when that ends (sorting()).
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    /// True while a sort runs beside the GUI thread.
    bool sorting() const { return _sorting; }

    /// A first click on the heading of `column` sorts it from the highest (a count, where the
    /// most matter most).
    void sort_descending_first(int column) { _descending_first.append(column); }

    /// Replaces every row; returns the rows it held, for the caller to free elsewhere. Sorted,
    /// a long list shows its rows as they came until they are sorted.
    std::vector<Row> set_rows(std::vector<Row> rows);
    /// Shows only the rows with a text that contains `filter` (trimmed; empty shows all).
    void set_filter(const QString& filter);

    /// The rows shown, and all rows.
    int shown() const { return static_cast<int>(_shown.size()); }
    int total() const { return static_cast<int>(_rows.size()); }
    /// The shown row `row`; it must exist.
    const Row& row_at(int row) const
    {
        return _rows[static_cast<std::size_t>(_shown[static_cast<std::size_t>(row)])];
    }
    /// The shown row whose key is `key`, or -1.
    int find_key(const QString& key) const;

private:
    /// Puts the rows' indexes in `_order` in the order of the sort column, here or, for a long
    /// list, beside the GUI thread (then `_order` is the rows' order as they came until
    /// _reorder applies the sorted one).
    void _sort_rows();
    /// The texts of the sort column, row by row.
    std::vector<QString> _sort_cells() const;
    /// Sorts beside the GUI thread and reorders the rows when that ends, unless the rows or
    /// the sort changed since.
    void _sort_beside();
    /// Shows the rows in `order` (indexes of `_rows`), the selections following their rows.
    void _reorder(std::vector<int> order);
    void _apply_filter();

    QStringList _headings;
    std::vector<Row> _rows;
    // The indexes of the rows in the sorted order, and those of the shown rows in that order.
    std::vector<int> _order;
    std::vector<int> _shown;
    QString _filter;
    QList<int> _descending_first;
    int _sort_column = -1;
    Qt::SortOrder _sort_order = Qt::AscendingOrder;
    // Counts the changes of the rows and of the sort: a sort beside the GUI thread that ends
    // after one is dropped.
    std::uint64_t _sort_generation = 0;
    bool _sorting = false;
    // Where the sorts beside the GUI thread report (closed when this model goes), and their
    // thread, made by the first of them.
    std::shared_ptr<Inbox> _inbox;
    std::unique_ptr<JobThread> _sorter;
};

}  // namespace sitelark
