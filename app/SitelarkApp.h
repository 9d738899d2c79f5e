#pragma once

#include "app/CatalogueReader.h"
#include "app/CrawlController.h"
#include "app/Dialogs.h"
#include "app/Guard.h"
#include "app/Launcher.h"
#include "app/LogQueue.h"
#include "catalogue/LinkDB.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QMenu;
class QPoint;
class QComboBox;
class QEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QTableView;
class QTimer;
class QWidget;

namespace sitelark {

class BrokenLinksWindow;
class LinkTableModel;
class NumberSpinBox;
struct StoppedCrawl;
class SpiderEngine;

/// Title of the window and of its information and warning boxes.
inline constexpr const char* APP_NAME = "Sitelark";
/// The catalogue's file name, relative to the working directory.
inline constexpr const char* DB_FILE = "sitelark.db";
/// The browser mode that starts the program in the browser path entry.
inline constexpr const char* CUSTOM_BROWSER = "Custom Browser Path";

/// The main window: its widgets, their bindings and what they show (the link table, the activity
/// log, the status lines). It owns the catalogue, shared with the threads beside it; the crawl
/// controller, which owns the running crawl; and the catalogue reader, which reads the table's
/// rows and counts beside the GUI thread. Every member runs on the GUI thread only, except
/// append_log, which any thread may call.
class SitelarkApp final : public QObject {
    Q_OBJECT

    // The catalogue is shared with the crawl threads and the reader thread, which may outlive
    // the window; `db` refers to it. The catalogue, the log queue and the crawl controller come
    // first, so that they exist before the public references to them are bound.
    std::shared_ptr<LinkDB> _catalogue;
    std::shared_ptr<LogQueue> _log_queue = std::make_shared<LogQueue>();
    CrawlController _crawl;

public:
    /// Builds the window in `root` and loads the table from "sitelark.db" in the working folder
    /// (created when missing). Throws DatabaseError when the catalogue cannot be opened or read;
    /// `dialogs` and `launcher` must outlive the window. Destroying the window during a crawl
    /// stops the crawl without waiting for it: its thread ends on its own.
    explicit SitelarkApp(QWidget& root, Dialogs& dialogs = qt_dialogs(),
                         Launcher& launcher = desktop_launcher());
    ~SitelarkApp() override;
    SitelarkApp(const SitelarkApp&) = delete;
    SitelarkApp& operator=(const SitelarkApp&) = delete;

    /// Enables the browser path entry in "Custom Browser Path" mode, disables it otherwise.
    void on_browser_mode_change();
    /// Lets the user pick a browser program; a pick switches to "Custom Browser Path" mode.
    void select_browser_path();

    /// Queues one log line for the log pump. Any thread; never blocks on the GUI.
    void append_log(std::string msg);
    /// Sets the statistics line from fresh counts; throws DatabaseError.
    void update_stats();

    /// Checks the seed and the number fields, then starts a crawl on a thread of its own and the
    /// live refresh of the table; refuses while a crawl runs. Never waits for the crawl.
    void start_crawl();
    /// Asks the latest engine to stop and clears the running flag at once.
    void stop_crawl();
    /// Empties the catalogue after a confirmation; refused while a crawl runs. Throws
    /// DatabaseError.
    void clear_database();

    /// A light refresh, run on every key release in the filter entry; throws DatabaseError.
    void on_search_change();
    /// Reloads the table under the filter, keeps the selected URL selected, updates both status
    /// lines; a full refresh (not `light`) also logs "[view] links loaded". Throws DatabaseError,
    /// leaving the table as it was when the query fails.
    void refresh_table(bool light = false);
    /// The nine displayed values of the topmost selected row, or nothing.
    std::optional<QStringList> get_selected_values() const;
    /// The URL of the topmost selected row, or nothing.
    std::optional<QString> get_selected_url() const;
    /// The source of the topmost selected row; nothing when no row is selected or it is empty.
    std::optional<QString> get_selected_source_url() const;
    /// Sets the detail line from the topmost selected row.
    void on_tree_select();

    /// Hands `url` to the chosen browser program, the default browser or "xdg-open"; a failed
    /// launch is shown in a "Browser Error" box. Empty text does nothing.
    void _open_url(const QString& url);
    /// Opens the selected row's URL.
    void open_selected_link();
    /// Opens the selected row's source page.
    void open_selected_source();
    /// Puts the selected row's URL on the clipboard.
    void copy_selected_url();
    /// Puts the selected row's source on the clipboard.
    void copy_selected_source();
    /// The save dialog of an export (`ext` with its point); the chosen path, or empty text.
    QString _save_dialog(const QString& ext, const QString& title);
    /// Exports the filtered rows as CSV; throws DatabaseError or ExportError.
    void do_export_csv();
    /// Exports the filtered rows as JSON; throws DatabaseError or ExportError.
    void do_export_json();
    /// Exports the filtered rows as TXT; throws DatabaseError or ExportError.
    void do_export_txt();
    /// Exports the filtered rows as PDF; a failure is shown in a "PDF Export Error" box.
    void do_export_pdf();

    /// Shows the "Broken Links" window and reads the catalogue into it.
    void open_broken_links();
    /// Shows the Broken Links window narrowed to the selected row's URL, broken or not.
    void pages_linking_here();
    /// Fetches the selected row's URL again through the engine's re-check. A row no longer in
    /// the catalogue, or a catalogue that cannot be read, is said in a box and in the log.
    void recheck_selected();
    /// Starts a re-check of the rows of `normalized_urls` with the stored settings of the newest
    /// crawl, as Start Crawl starts a crawl (refused while one runs, without the crawl lock, or
    /// on a read-only catalogue).
    void start_recheck(std::vector<std::string> normalized_urls);
    /// Selects the row of `url` in the table (clearing a filter that hides it) and raises the
    /// window; an information box when the catalogue has no such row.
    void show_url_in_table(const QString& url);
    /// The context menu of the table's row at `pos` (in the viewport), which it selects first;
    /// nothing on the empty part. The caller shows it; it deletes itself when closed.
    QMenu* row_context_menu(const QPoint& pos);
    /// The Broken Links window (created with the main window, hidden until opened).
    BrokenLinksWindow& broken_links_window() const { return *_broken; }

    /// The browser mode shown by the combo box.
    QString browser_choice() const;
    /// The seed entry's text, as typed.
    QString seed_var() const;
    /// The "Follow External Links" check box's state.
    bool follow_external_var() const;
    /// The "Workers" spin box's value.
    int worker_var() const;
    /// The "Max Depth" spin box's value.
    int depth_var() const;
    /// The browser path entry's text, as typed.
    QString browser_path_var() const;
    /// The filter entry's text, as typed.
    QString search_var() const;
    /// The statistics line.
    QString stats_var() const;
    /// The detail line.
    QString status_detail_var() const;

    /// The table's model (for tests and benchmarks).
    const LinkTableModel& table_model() const { return *_model; }
    /// The catalogue, for watching when the threads that share it are done (tests).
    std::weak_ptr<const LinkDB> catalogue_handle() const { return _catalogue; }
    /// True while a crawl thread or a catalogue read of this window has not ended.
    bool background_running() const;
    /// The end of the program, once the event loop has returned with `status`: during a crawl
    /// or a catalogue read the program ends here at once, keeping every row written so far;
    /// otherwise returns `status`.
    int end_program(int status) const;

    /// The top-level widget that holds the window's controls.
    QWidget& root;
    /// The catalogue, open for the window's whole life.
    LinkDB& db;
    /// The engine of the latest crawl, held by the crawl controller; empty until the first.
    const std::shared_ptr<SpiderEngine>& spider;
    /// The pending live refresh of the table, while a crawl runs.
    QTimer* refresh_job = nullptr;
    /// True while a crawl runs; written by the GUI and crawl threads, read on the GUI thread.
    std::atomic<bool>& is_crawling;

    /// The browser-mode selector.
    QComboBox* browser_combo = nullptr;
    /// The browser path entry, enabled in "Custom Browser Path" mode only.
    QLineEdit* browser_path_entry = nullptr;
    /// The link table.
    QTableView* tree = nullptr;
    /// The activity log.
    QPlainTextEdit* log_text = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Connects the widgets' signals and the buttons to the window's commands.
    void _bind_commands();
    /// Mouse events on the table's empty part and double clicks on its headings: they act on
    /// the current selection instead of changing it. True when the event was handled.
    bool _table_mouse_event(QObject* watched, QEvent* event);
    void _schedule_live_refresh();
    /// Continues the stopped crawl `stopped` with its stored settings.
    void _resume_crawl(const StoppedCrawl& stopped, CrawlLock lock);
    /// The engine of a crawl that continues the newest one, with its stored settings; shows
    /// an error box and gives nothing when they cannot be read back.
    std::shared_ptr<SpiderEngine> _continuing_engine(const std::string& seed,
                                                     const std::string& settings);
    /// Starts `engine` with `begin` on the crawl thread, as start_crawl does.
    void _run_engine(std::shared_ptr<SpiderEngine> engine, std::function<void(SpiderEngine&)> begin,
                     CrawlLock lock);
    void _tick();
    /// The full refresh that ends a crawl: rows and counts read beside the GUI thread, then
    /// shown with "[view] links loaded".
    void _closing_refresh();
    /// The filter entry's text, trimmed, as UTF-8.
    std::string _filter_text() const;
    /// Shows `rows` in the table, keeping the selected URL selected; the rows it held are freed
    /// on the reader thread.
    void _show_rows(std::vector<LinkRow> rows);
    /// Reads a number field for a new crawl; shows a box naming the field when it fails.
    std::optional<int> _read_number(const NumberSpinBox& field, const char* name);
    /// Shows why a command that writes the catalogue cannot run when it was opened read-only;
    /// true when it was (the command then does nothing).
    bool _refuse_read_only(const char* command);
    /// Takes the catalogue's crawl lock for a command that crawls into it or clears it; when
    /// another process holds it, shows which in a warning box and gives nothing (the command
    /// then does nothing).
    std::optional<CrawlLock> _take_crawl_lock(const char* command);
    /// False, after an error box titled `error_title` that names `path`, when an export must not
    /// write there: the catalogue or one of its files, or not a regular file.
    bool _export_target_allowed(const QString& path, const QString& error_title);
    void _export(const char* ext, const char* title, const char* kind,
                 void (*writer)(const std::vector<LinkRow>&, const std::string&));
    /// True when `text` (a selected row's URL or source) is there; otherwise shows `missing` in
    /// an information box.
    bool _selection_present(const std::optional<QString>& text, const char* missing);
    void _copy(const std::optional<QString>& text, const char* missing, const char* what);

    /// Gives the log pane its ten lines once the splitter has its first real height.
    void _size_panes();
    void _flush_log_queue();
    void _show_stats(const LineCounts& counts);
    void _select_row(int row);
    int _first_selected_row() const;
    /// Connects `signal` of `sender` to `command`, run through the failure guard.
    template <class Sender, class Signal>
    void _bind(Sender* sender, Signal signal, const char* where, std::function<void()> command);

    Dialogs& _dialogs;
    Launcher& _launcher;
    // Reads the rows of the live and closing refreshes and the counts for the log pump, and
    // frees the rows the table let go.
    CatalogueReader _reader;
    LinkTableModel* _model = nullptr;
    QTimer* _log_timer = nullptr;
    // The panes' splitter, until its first real size gives the log its ten lines.
    QSplitter* _splitter_to_size = nullptr;

    QLineEdit* _seed_entry = nullptr;
    QCheckBox* _follow_external_check = nullptr;
    NumberSpinBox* _worker_spin = nullptr;
    NumberSpinBox* _depth_spin = nullptr;
    QLineEdit* _search_entry = nullptr;
    QLabel* _stats_label = nullptr;
    QLabel* _detail_label = nullptr;
    // After the reader: destroyed before it, with the reads it asked for.
    std::unique_ptr<BrokenLinksWindow> _broken;
};

template <class Sender, class Signal>
void SitelarkApp::_bind(Sender* sender, Signal signal, const char* where,
                        std::function<void()> command)
{
    QObject::connect(sender, signal, this,
                     [where, command = std::move(command)] { run_guarded(where, command); });
}

}  // namespace sitelark
