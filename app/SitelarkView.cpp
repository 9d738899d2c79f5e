// The link table, the activity log and the two status lines of the main window.
#include "SitelarkApp.h"

#include "CountsWorker.h"
#include "DisplayText.h"
#include "LinkTableModel.h"
#include "NumberSpinBox.h"
#include "Text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QSpinBox>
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
    _counts_worker->request(_stats_generation);
}

void SitelarkApp::update_stats()
{
    const Counts c = db.counts();
    ++_stats_generation;
    _show_stats(c);
}

void SitelarkApp::_show_stats(const Counts& c)
{
    const char* state = is_crawling.load() ? "Running" : "Idle";
    _stats_label->setText(QStringLiteral("State: %1 | Total: %2 | Visited: %3 | Internal: %4 | "
                                         "External: %5 | OK: %6 | Errors: %7")
                              .arg(QString::fromLatin1(state))
                              .arg(c.total)
                              .arg(c.visited)
                              .arg(c.internal)
                              .arg(c.external)
                              .arg(c.ok)
                              .arg(c.errors));
}

void SitelarkApp::on_search_change()
{
    refresh_table(true);
}

void SitelarkApp::refresh_table(bool light)
{
    const std::string filter_text = search_var().toStdString();
    std::vector<LinkRow> rows = db.fetch_filtered(trim_unicode_space(filter_text));
    // A live-refresh query still running would bring older rows.
    ++_table_generation;
    _show_rows(std::move(rows));

    if (!light)
        append_log("[view] links loaded");
    update_stats();
    on_tree_select();
}

void SitelarkApp::_show_rows(std::vector<LinkRow> rows)
{
    const std::optional<QString> remembered = get_selected_url();
    // Freeing a million rows takes tens of milliseconds: done beside the GUI thread.
    auto old_rows = std::make_shared<std::vector<LinkRow>>(_model->set_rows(std::move(rows)));
    try {
        _reader.post([old_rows = std::move(old_rows)]() mutable { old_rows.reset(); });
    } catch (const std::bad_alloc&) {
        // the rows go here instead
    }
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

bool SitelarkApp::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _splitter_to_size && event->type() == QEvent::Resize &&
        _splitter_to_size->height() > 0) {
        _size_panes();
        return false;
    }
    if (_table_mouse_event(watched, event))
        return true;
    if (watched == _search_entry && event->type() == QEvent::KeyRelease) {
        run_guarded("filter", [this] { on_search_change(); });
        return false;
    }
    if (watched == tree && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            run_guarded("open link", [this] { open_selected_link(); });
            return true;
        }
        if (key->matches(QKeySequence::Copy)) {
            run_guarded("copy link", [this] { copy_selected_url(); });
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool SitelarkApp::_table_mouse_event(QObject* watched, QEvent* event)
{
    if (watched != tree->viewport())
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (tree->indexAt(mouse->position().toPoint()).isValid())
        return false;  // on a row: the table's own handling selects it and opens it
    // Below the rows: a press leaves the selection as it is, a double click opens it.
    if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton)
        run_guarded("open link", [this] { open_selected_link(); });
    return true;
}

QString SitelarkApp::browser_choice() const { return browser_combo->currentText(); }
QString SitelarkApp::seed_var() const { return _seed_entry->text(); }
bool SitelarkApp::follow_external_var() const { return _follow_external_check->isChecked(); }
int SitelarkApp::worker_var() const { return _worker_spin->value(); }
int SitelarkApp::depth_var() const { return _depth_spin->value(); }
QString SitelarkApp::browser_path_var() const { return browser_path_entry->text(); }
QString SitelarkApp::search_var() const { return _search_entry->text(); }
QString SitelarkApp::stats_var() const { return _stats_label->text(); }
QString SitelarkApp::status_detail_var() const { return _detail_label->text(); }

}  // namespace sitelark
