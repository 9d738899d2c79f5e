#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>

#include <vector>

namespace sitelark {

/// A read-only table of texts with fixed headings, for the Broken Links window's lists: rows
/// made beside the GUI thread are handed over whole, and a filter hides the rows none of whose
/// texts contains it (case-insensitive). Each row may carry a key (a URL) that the view acts on.
/// GUI thread only.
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
    void _apply_filter();

    QStringList _headings;
    std::vector<Row> _rows;
    std::vector<int> _shown;
    QString _filter;
};

}  // namespace sitelark
