#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <vector>

namespace sitelark {

/// A read-only table of texts with fixed headings, for the Broken Links window's lists: rows
/// made beside the GUI thread are handed over whole, and a filter hides the rows none of whose
/// texts contains it (case-insensitive). Sorted by a column, the rows keep that order as new
/// rows replace them; a text that starts with a number sorts by that number. Each row may carry
/// a key (a URL) that the view acts on. GUI thread only.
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

    explicit TextTableModel(QStringList headings, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    /// Orders the rows by `column`: texts that start with a number by that number, before the
    /// others, which go by their text (case-insensitive); rows that tie keep the order they
    /// came in. A column of -1 gives back the order they came in. Selections follow their rows.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    /// A first click on the heading of `column` sorts it from the highest (a count, where the
    /// most matter most).
    void sort_descending_first(int column) { _descending_first.append(column); }

    /// Replaces every row; returns the rows it held, for the caller to free elsewhere.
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
    /// Puts the rows' indexes in `_order` in the order of the sort column.
    void _sort_rows();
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
};

}  // namespace sitelark
