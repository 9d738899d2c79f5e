// What the main window shows: the link table, the activity log and the two status lines.
#include "app/SitelarkApp.h"

#include "app/DisplayText.h"
#include "app/LinkTableModel.h"
#include "text/Text.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <climits>

namespace sitelark {
namespace {

constexpr int LOG_BATCH = 200;

}  // namespace

void SitelarkApp::append_log(std::string msg)
{
    _log_queue->push(std::move(msg));
}

void SitelarkApp::_flush_log_queue()
{
    // The next run is scheduled whatever happens in this one.
    struct Reschedule {
        QTimer* timer;
        ~Reschedule() { timer->start(); }
    } reschedule{_log_timer};

    const std::vector<std::string> taken = _log_queue->take(LOG_BATCH);
    if (taken.empty())
        return;
    QString batch;
    for (const std::string& msg : taken) {
        batch += bounded_for_display(msg);
        batch += QLatin1Char('\n');
    }
    QTextCursor end(log_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(batch);
    QScrollBar* bar = log_text->verticalScrollBar();
    bar->setValue(bar->maximum());
    // The counts query scans the whole catalogue (hundreds of milliseconds at a million rows),
    // and during a crawl every run writes: it runs beside the GUI thread, which shows the result
    // when it arrives.
    _reader.request_counts();
}

void SitelarkApp::update_stats()
{
    const LineCounts line = read_line_counts(db);
    _reader.counts_shown();
    _show_stats(line);
}

void SitelarkApp::_show_stats(const LineCounts& line)
{
    const Counts& c = line.counts;
    const char* state = is_crawling.load() ? "Running" : "Idle";
    _stats_label->setText(QStringLiteral("State: %1 | Total: %2 | Visited: %3 | Internal: %4 | "
                                         "External: %5 | OK: %6 | Errors: %7 | Broken: %8")
                              .arg(QString::fromLatin1(state))
                              .arg(c.total)
                              .arg(c.visited)
                              .arg(c.internal)
                              .arg(c.external)
                              .arg(c.ok)
                              .arg(c.errors)
                              .arg(line.broken));
}

void SitelarkApp::on_search_change()
{
    refresh_table(true);
}

void SitelarkApp::refresh_table(bool light)
{
    std::vector<LinkRow> rows = db.fetch_filtered(_filter_text());
    // A live-refresh read still running would bring older rows.
    _reader.rows_shown();
    _show_rows(std::move(rows));

    if (!light)
        append_log("[view] links loaded");
    update_stats();
    on_tree_select();
}

std::string SitelarkApp::_filter_text() const
{
    return std::string(trim_unicode_space(search_var().toStdString()));
}

void SitelarkApp::_show_rows(std::vector<LinkRow> rows)
{
    const std::optional<QString> remembered = get_selected_url();
    // Freeing a million rows takes tens of milliseconds: done beside the GUI thread.
    _reader.free_rows(_model->set_rows(std::move(rows)));
    if (remembered) {
        const int row = _model->find_url(remembered->toStdString());
        if (row >= 0)
            _select_row(row);
    }
}

void SitelarkApp::_select_row(int row)
{
    const QModelIndex index = _model->index(row, 0);
    tree->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tree->scrollTo(index);
}

int SitelarkApp::_first_selected_row() const
{
    // Ranges, not selectedRows(): a select-all over a million rows stays one range.
    int first = INT_MAX;
    for (const QItemSelectionRange& range : tree->selectionModel()->selection()) {
        if (range.isValid() && range.top() < first)
            first = range.top();
    }
    return first == INT_MAX ? -1 : first;
}

std::optional<QStringList> SitelarkApp::get_selected_values() const
{
    const int row = _first_selected_row();
    if (row < 0 || row >= _model->rowCount())
        return std::nullopt;
    return _model->display_values(row);
}

std::optional<QString> SitelarkApp::get_selected_url() const
{
    const int row = _first_selected_row();
    if (row < 0 || row >= _model->rowCount())
        return std::nullopt;
    return _model->display_value(row, TableColumn::url);
}

std::optional<QString> SitelarkApp::get_selected_source_url() const
{
    const int row = _first_selected_row();
    if (row < 0 || row >= _model->rowCount())
        return std::nullopt;
    QString source = _model->display_value(row, TableColumn::source_url);
    if (source.isEmpty())
        return std::nullopt;
    return source;
}

void SitelarkApp::on_tree_select()
{
    const std::optional<QStringList> values = get_selected_values();
    if (!values) {
        _detail_label->setText(QStringLiteral("No link selected."));
        return;
    }
    // Each value gets its share of the line, so that a huge URL still leaves the others in view.
    const auto at = [&](TableColumn c) {
        return bounded_for_display(values->at(static_cast<int>(c)), DISPLAY_TEXT_LIMIT / 4);
    };
    _detail_label->setText(QStringLiteral("Selected URL: %1 | Source: %2 | Type: %3 | Status: %4")
                               .arg(at(TableColumn::url), at(TableColumn::source_url),
                                    at(TableColumn::type), at(TableColumn::status)));
}

}  // namespace sitelark
