// The commands of the window: the browser mode, opening and copying links, the exports and
// the clearing of the catalogue.
#include "app/SitelarkApp.h"

#include "catalogue/OutputTarget.h"
#include "export/Exporters.h"
#include "text/Text.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>

#include <exception>

namespace sitelark {

// Runs the window's commands: each reads the widgets or the selected row when it is called, asks
// and reports through `_dialogs`, and starts browsers through `_launcher`. Opening and copying
// both pass through `_selection_present`, which must succeed before the optional text is
// dereferenced. The exports share the save dialog and the target check, which come before the
// catalogue is queried. A command that opens, copies, exports or clears queues its log line last,
// so an early return or an exception leaves that line out.
void SitelarkApp::on_browser_mode_change()
{
    browser_path_entry->setEnabled(browser_choice() == QLatin1String(CUSTOM_BROWSER));
}

void SitelarkApp::select_browser_path()
{
    const QString path = _dialogs.open_file(&root, QStringLiteral("Select Browser Executable"));
    if (path.isEmpty())
        return;
    browser_path_entry->setText(path);
    browser_combo->setCurrentText(QString::fromLatin1(CUSTOM_BROWSER));
    // Called directly because `setCurrentText` signals no change when the custom mode was already
    // chosen; the entry's enabled state is right either way.
    on_browser_mode_change();
}

void SitelarkApp::clear_database()
{
    if (is_crawling.load()) {
        _dialogs.warning(&root, QString::fromLatin1(APP_NAME),
                         QStringLiteral("Stop the crawl before clearing the database."));
        return;
    }
    if (_refuse_read_only("cleared"))
        return;
    // Held through the question too: no other program's crawl starts before the clearing.
    const std::optional<CrawlLock> lock = _take_crawl_lock("cleared");
    // The box naming the holder has already been shown by `_take_crawl_lock`, so this return is
    // silent.
    if (!lock)
        return;
    if (!_dialogs.question(&root, QStringLiteral("Confirm"),
                           QStringLiteral("Clear all stored links from SQLite?")))
        return;
    db.reset();
    // Must follow the reset: it reads the rows again, so the table, the counts and the detail line
    // stop showing the old ones. As a full refresh it logs "[view] links loaded" ahead of the line
    // below.
    refresh_table();
    append_log("[db] cleared");
}

void SitelarkApp::_open_url(const QString& url)
{
    if (url.isEmpty())
        return;
    // Trimmed first, so a path of nothing but spaces counts as empty and the default browser is
    // used even in custom mode.
    const QString path =
        QString::fromStdString(std::string(trim_unicode_space(browser_path_var().toStdString())));
    try {
        if (browser_choice() == QLatin1String(CUSTOM_BROWSER) && !path.isEmpty()) {
            // One program path, never split: the address is its only argument, no shell.
            _launcher.start_detached(path, {url});
        } else if (!_launcher.open_default(url)) {
            // Reached only when the default browser could not be opened. An empty result means the
            // program was not found, and the throw below sends that case to the same error box as
            // a failed start.
            const QString xdg_open = _launcher.find_executable(QStringLiteral("xdg-open"));
            if (xdg_open.isEmpty())
                throw LaunchError("No usable browser launcher found.");
            _launcher.start_detached(xdg_open, {url});
        }
    } catch (const LaunchError& e) {
        _dialogs.error(&root, QStringLiteral("Browser Error"), QString::fromStdString(e.what()));
        return;
    }
    append_log("[open] " + url.toStdString());
}

void SitelarkApp::open_selected_link()
{
    const std::optional<QString> url = get_selected_url();
    if (_selection_present(url, "Select a link first."))
        _open_url(*url);
}

void SitelarkApp::open_selected_source()
{
    // Empty both when no row is selected and when the row's source is empty, so one message serves
    // both cases.
    const std::optional<QString> source = get_selected_source_url();
    if (_selection_present(source, "Selected row has no source URL."))
        _open_url(*source);
}

void SitelarkApp::copy_selected_url()
{
    _copy(get_selected_url(), "Select a link first.", "url");
}

void SitelarkApp::copy_selected_source()
{
    _copy(get_selected_source_url(), "Selected row has no source URL.", "source");
}

bool SitelarkApp::_selection_present(const std::optional<QString>& text, const char* missing)
{
    // Tests whether a value is there, not whether it has characters: an empty string passes, and
    // `_open_url` then ignores it.
    if (!text)
        _dialogs.information(&root, QString::fromLatin1(APP_NAME), QString::fromLatin1(missing));
    return text.has_value();
}

void SitelarkApp::_copy(const std::optional<QString>& text, const char* missing, const char* what)
{
    if (!_selection_present(text, missing))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*text);
    append_log(std::string("[copy] ") + what + " -> clipboard");
}

QString SitelarkApp::_save_dialog(const QString& ext, const QString& title)
{
    // Drops the point: ".csv" gives "csv", and the first filter becomes "CSV files (*.csv)".
    const QString bare = ext.mid(1);
    const QStringList filters = {
        QStringLiteral("%1 files (*%2)").arg(bare.toUpper(), ext),
        QStringLiteral("All files (*.*)"),
    };
    return _dialogs.save_file(&root, title, bare, filters);
}

bool SitelarkApp::_export_target_allowed(const QString& path, const QString& error_title)
{
    QString refusal;
    switch (classify_output_target(path.toStdString(), db.db_path())) {
    case OutputTarget::writable:
        return true;
    case OutputTarget::catalogue:
        // Both values go into one `arg` call, which replaces the markers in a single pass, so a
        // path that itself contains "%2" is shown as it is.
        refusal = QStringLiteral(
                      "Cannot export to %1: it is the open catalogue %2 or one of its "
                      "files.")
                      .arg(path, QString::fromLatin1(DB_FILE));
        break;
    case OutputTarget::not_regular:
        refusal = QStringLiteral("Cannot export to %1: it is not a regular file.").arg(path);
        break;
    }
    _dialogs.error(&root, error_title, refusal);
    return false;
}

void SitelarkApp::_export(const char* ext, const char* title, const char* kind,
                          void (*writer)(const std::vector<LinkRow>&, const std::string&))
{
    const QString path = _save_dialog(QString::fromLatin1(ext), QString::fromLatin1(title));
    if (path.isEmpty() || !_export_target_allowed(path, QStringLiteral("Error")))
        return;
    // Queried afresh with the filter as it stands now, not taken from the table, so during a crawl
    // the file can hold rows the table does not show yet. An exception here or in `writer` goes to
    // the caller.
    const std::vector<LinkRow> rows = db.fetch_filtered(_filter_text());
    const std::string filepath = path.toStdString();
    writer(rows, filepath);
    append_log(std::string("[export] ") + kind + " -> " + filepath);
}

void SitelarkApp::do_export_csv()
{
    _export(".csv", "Export CSV", "csv", &export_csv);
}

void SitelarkApp::do_export_json()
{
    _export(".json", "Export JSON", "json", &export_json);
}

void SitelarkApp::do_export_txt()
{
    _export(".txt", "Export TXT", "txt", &export_txt);
}

void SitelarkApp::do_export_pdf()
{
    const QString path = _save_dialog(QStringLiteral(".pdf"), QStringLiteral("Export PDF"));
    if (path.isEmpty() || !_export_target_allowed(path, QStringLiteral("PDF Export Error")))
        return;
    // Unlike `_export`, this catches failures of both the query and the writer and shows them in a
    // box, so the caller sees no `std::exception` from either.
    try {
        const std::vector<LinkRow> rows = db.fetch_filtered(_filter_text());
        const std::string filepath = path.toStdString();
        export_pdf(rows, filepath);
        append_log("[export] pdf -> " + filepath);
    } catch (const std::exception& e) {
        _dialogs.error(&root, QStringLiteral("PDF Export Error"), QString::fromStdString(e.what()));
    }
}

}  // namespace sitelark
