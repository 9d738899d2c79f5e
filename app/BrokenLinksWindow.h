#pragma once

#include "app/BrokenLinksData.h"
#include "app/TextTableModel.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSplitter;
class QTabWidget;
class QTableView;

namespace sitelark {

class CatalogueReader;
class Dialogs;
class LinkDB;

/// Shows `window` and brings it to the front (raising it where the platform can: the offscreen
/// platform cannot, and says so).
void bring_forward(QWidget& window);

/// What the Broken Links window asks of the main window.
struct BrokenLinksHost {
    /// Opens a page in the browser chosen in the main window.
    std::function<void(const QString& url)> open_url;
    /// Selects the row of `url` in the main table.
    std::function<void(const QString& url)> show_in_table;
    /// Fetches the rows of these normalized URLs again (the engine's re-check).
    std::function<void(std::vector<std::string> normalized_urls)> recheck;
    /// Puts a line in the activity log.
    std::function<void(std::string line)> log;
};

/// The "Broken Links" window: each broken target once with the pages that link to it, the
/// missing anchors, the redirects when asked for, and what a re-check changed; a filter of its
/// own; commands to open, copy and show pages, re-check targets and save the checker's report.
/// Every read of the catalogue runs beside the GUI thread through the main window's reader: the
/// report over every reference on its whole-graph thread, the first screen and the linking pages
/// on the reader thread, so that they never wait for a report. This object does widget work
/// only. GUI thread only.
class BrokenLinksWindow final : public QWidget {
    Q_OBJECT

public:
    /// A window (hidden until shown) over `db`, read through `reader`; `dialogs`, `reader` and
    /// the host's functions must outlive it.
    BrokenLinksWindow(const LinkDB& db, CatalogueReader& reader, Dialogs& dialogs,
                      BrokenLinksHost host);
    ~BrokenLinksWindow() override;

    /// Shows and raises the window and reads the catalogue again.
    void open();
    /// Shows the window narrowed to `url`: its filter set to it and the pages linking to it
    /// listed, whether it is broken or not; the groups are read again unless a read of them
    /// runs.
    void open_linking_here(const QString& url);
    /// Reads the catalogue again when the window is shown (a running read is followed by one
    /// more).
    void reload();
    /// The live refresh of a running crawl: reads the catalogue again when the window is shown
    /// and no read of it runs (a large report takes longer than a tick; ticks meanwhile skip).
    void follow_crawl();

    /// Re-checks the selected targets of the shown group, or every broken target when none is
    /// selected.
    void recheck();
    /// Asks for a file and writes the checker's report there, in the format of its extension.
    void save_report();
    /// Opens the selected linking page.
    void open_selected_page();
    /// Puts the selected target's, or the selected linking page's, URL on the clipboard.
    void copy_target();
    void copy_page();
    /// Selects the selected linking page's row (or, with none, the target's) in the main table.
    void show_in_table();

    /// The model of each group and of the linking pages (tests and benchmarks).
    const TextTableModel& group_model(BrokenGroup group) const;
    const TextTableModel& linking_model() const { return *_linking; }
    /// The view of a group and of the linking pages.
    QTableView* group_view(BrokenGroup group) const;
    QTableView* linking_view() const { return _linking_view; }
    /// The tabs; the heading of a group's tab, "" when the group is not shown.
    QTabWidget* tabs() const { return _tabs; }
    QString group_heading(BrokenGroup group) const;
    /// True while a read of this window runs.
    bool loading() const { return _loading || _linking_loading; }
    /// The target whose linking pages are listed, "" for none.
    QString linking_target() const { return _linking_key; }

private:
    void _build();
    void _show_data(BrokenLinksData read);
    void _apply_filter();
    void _update_tabs();
    void _selection_changed();
    /// Lists the pages linking to `url` (with `fragment`, those naming it).
    void _list_linking(const QString& url, const QString& fragment);
    BrokenGroup _current_group() const;
    /// The selected row's key in `view`, or nothing.
    std::optional<QString> _selected_key(QTableView* view) const;
    void _copy(const std::optional<QString>& text, const char* what);

    const LinkDB& _db;
    CatalogueReader& _reader;
    Dialogs& _dialogs;
    BrokenLinksHost _host;

    QLineEdit* _filter = nullptr;
    QCheckBox* _show_redirects = nullptr;
    QSplitter* _splitter = nullptr;  // the groups above, the linking pages below
    QTabWidget* _tabs = nullptr;
    TextTableModel* _models[BROKEN_GROUP_COUNT] = {};
    QTableView* _views[BROKEN_GROUP_COUNT] = {};
    QLabel* _linking_heading = nullptr;
    QLabel* _status = nullptr;
    TextTableModel* _linking = nullptr;
    QTableView* _linking_view = nullptr;

    std::shared_ptr<const ReportData> _report;
    std::unordered_map<QString, std::size_t> _broken_index;
    bool _recheck_shown = false;
    bool _loading = false;
    bool _reload_wanted = false;
    bool _linking_loading = false;
    // The target (and fragment) whose linking pages are listed or being read.
    QString _linking_key;
    QString _linking_fragment;
    std::uint64_t _linking_generation = 0;
};

}  // namespace sitelark
