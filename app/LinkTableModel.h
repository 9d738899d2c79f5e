#pragma once

#include "catalogue/LinkRow.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <string_view>
#include <vector>

namespace sitelark {

/// The nine displayed columns of the link table, in their order.
enum class TableColumn : int {
    id,
    url,
    source_url,
    type,
    internal,
    visited,
    status,
    content_type,
    depth,
};

inline constexpr int TABLE_COLUMN_COUNT = 9;

/// Heading texts of the displayed columns.
inline constexpr std::array<const char*, TABLE_COLUMN_COUNT> TABLE_HEADINGS = {
    "id", "url", "source_url", "type", "internal", "visited", "status", "content_type", "depth"};

/// Widths in pixels of the displayed columns.
inline constexpr std::array<int, TABLE_COLUMN_COUNT> TABLE_WIDTHS = {60, 470, 360, 120, 70,
                                                                     70, 70,  180, 60};

/// The link table's model: holds the catalogue rows of the last refresh and derives the nine
/// displayed values of a row on demand, so a row costs no more than its catalogue copy.
/// Read-only to views; GUI thread only.
class LinkTableModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit LinkTableModel(QObject* parent = nullptr);

    /// Replaces every row (one model reset) and hands back the rows it held, so that the caller
    /// decides where they are freed. Never throws beyond std::bad_alloc.
    std::vector<LinkRow> set_rows(std::vector<LinkRow> rows);

    /// The displayed value of `row` in `column` (see the column enum), whole; the view's text
    /// (data()) is bounded to DISPLAY_TEXT_LIMIT characters. `row` must be valid.
    QString display_value(int row, TableColumn column) const;

    /// The nine displayed values of `row`, in column order. `row` must be valid.
    QStringList display_values(int row) const;

    /// The first row whose URL equals `url`, or -1.
    int find_url(std::string_view url) const;

    /// Bytes held by the rows: the vector and every row's heap block.
    std::size_t memory_bytes() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    /// The value of `row` in `column`, bounded to `limit` characters (0: whole).
    QString _value(int row, TableColumn column, qsizetype limit) const;

    std::vector<LinkRow> _rows;
};

}  // namespace sitelark
