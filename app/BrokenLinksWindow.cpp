/*
 * Shows the broken links, missing anchors, redirects and changes in tabs, and below them the pages
 * linking to the chosen target. Reads are queued on the reader with a lambda that works on the
 * catalogue and returns a function, and that function updates the widgets. A reload first shows
 * quick rows if no report is held yet, then replaces all groups, the report and its index in
 * _show_data. Selecting a row goes through _selection_changed to _list_linking, whose generation
 * number drops answers that come too late. The commands work on the selected rows' keys and leave
 * crawling, opening and logging to the host.
 */
#include "app/BrokenLinksWindow.h"

#include "app/CatalogueReader.h"
#include "app/Dialogs.h"
#include "app/Guard.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"
#include "catalogue/LinkingPages.h"
#include "catalogue/OutputTarget.h"
#include "report/Load.h"
#include "report/ReportFile.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace sitelark {
namespace {

// These arrays are indexed by the BrokenGroup value, as are the models, the views and the widths
// in _build, so a new or moved group must be changed in each of them.
constexpr const char* GROUP_TITLES[BROKEN_GROUP_COUNT] = {"Broken Links", "Missing Anchors",
                                                          "Redirects", CHANGES_HEADING};
constexpr const char* GROUP_NAMES[BROKEN_GROUP_COUNT] = {"broken_view", "anchors_view",
                                                         "redirects_view", "changes_view"};
// The column of each group that counts linking pages (-1: none), and that of the links a
// linking page holds: the most linked first is the useful order.
constexpr int LINKING_PAGES_COLUMN[BROKEN_GROUP_COUNT] = {3, 2, -1, -1};
// Must match the place of the "Links" heading in linking_headings.
constexpr int LINKS_COLUMN = 3;
const QString TITLE = QStringLiteral("Broken Links");
const QString BOX_TITLE = QStringLiteral("Sitelark");

// Expects at most one width per column. The last column may be left out, as it stretches: the
// broken group has four columns and three widths.
QTableView* make_view(QWidget& parent, QAbstractItemModel* model, const char* name,
                      const QList<int>& widths)
{
    auto* view = new QTableView(&parent);
    view->setObjectName(QString::fromUtf8(name));
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->verticalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    // Rows of one line each: heights are not measured row by row.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->setWordWrap(false);
    for (int c = 0; c < widths.size(); ++c)
        view->setColumnWidth(c, widths.at(c));
    // A click on a heading sorts by its column, a second the other way round, a third gives
    // back the order the rows were read in (the report's); until then no column is marked.
    QHeaderView* header = view->horizontalHeader();
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setSortIndicatorClearable(true);
    // Enabling sorting sorts at once by the column the header marks, so the mark has to be cleared
    // before this line.
    view->setSortingEnabled(true);
    return view;
}

QPushButton* make_button(QWidget& parent, const QString& text, const char* name)
{
    auto* button = new QPushButton(text, &parent);
    button->setObjectName(QString::fromUtf8(name));
    return button;
}

// Frees rows beside the GUI thread (at tens of thousands of rows that takes a while), on the
// reader's narrow thread; a report, and what was made from it, goes on the thread that read it
// (`whole`: tens of milliseconds at a million references, which the narrow reads do not wait
// for).
template <class T>
void free_beside(CatalogueReader& reader, T held, bool whole = false)
{
    // Shared, because the queued function must be copyable and the value may not be. Whichever
    // owner lets go last frees the rows: normally the queued task, as the local one ends with this
    // function.
    auto shared = std::make_shared<T>(std::move(held));
    try {
        auto free = [shared](const LinkDB&) mutable {
            // Dropped inside the task, so the freeing happens on the reader's thread and not
            // wherever the task itself is later destroyed. The lambda is mutable for this.
            shared.reset();
            return std::function<void()>{};
        };
        if (whole)
            reader.read_whole_for("free", std::move(free));
        else
            reader.read_for("free", std::move(free));
    } catch (...) {
        // freed here instead
    }
}

}  // namespace

void bring_forward(QWidget& window)
{
    window.show();
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window.raise();
    window.activateWindow();
}

// The window has no parent, so no other widget deletes it. It keeps references to the catalogue,
// the reader and the dialogs, which must therefore outlive it.
BrokenLinksWindow::BrokenLinksWindow(const LinkDB& db, CatalogueReader& reader, Dialogs& dialogs,
                                     BrokenLinksHost host)
    : QWidget(nullptr, Qt::Window),
      _db(db),
      _reader(reader),
      _dialogs(dialogs),
      _host(std::move(host))
{
    setObjectName(QStringLiteral("broken_links_window"));
    setWindowTitle(TITLE);
    // The main window's closing ends the program, whether this one is open or not.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Set before the first show: a layout that sets it later makes some platforms warn.
    setMinimumSize(640, 400);
    resize(1100, 720);
    _build();
}

BrokenLinksWindow::~BrokenLinksWindow() = default;

// Creates the widgets first and connects the commands, filter and tabs afterwards, so that adding
// tabs does not yet run handlers that use widgets still to be made.
void BrokenLinksWindow::_build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Filter"), this));
    _filter = new QLineEdit(this);
    _filter->setObjectName(QStringLiteral("broken_filter_entry"));
    _filter->setMinimumWidth(_filter->fontMetrics().averageCharWidth() * 40);
    top->addWidget(_filter);
    _show_redirects = new QCheckBox(QStringLiteral("Show Redirects"), this);
    _show_redirects->setObjectName(QStringLiteral("show_redirects_check"));
    top->addWidget(_show_redirects);
    top->addStretch(1);
    QPushButton* recheck_button = make_button(*this, QStringLiteral("Re-check"), "recheck_button");
    QPushButton* save_button =
        make_button(*this, QStringLiteral("Save Report\u2026"), "save_report_button");
    top->addWidget(recheck_button);
    top->addWidget(save_button);
    outer->addLayout(top);

    _splitter = new QSplitter(Qt::Vertical, this);
    QSplitter* splitter = _splitter;
    _tabs = new QTabWidget(splitter);
    _tabs->setObjectName(QStringLiteral("broken_groups"));
    // One width fewer than the group has columns, since the last one takes the remaining space.
    const QList<int> widths[BROKEN_GROUP_COUNT] = {
        {560, 220, 90}, {560, 220}, {460, 110, 400}, {460, 150, 200}};
    for (int g = 0; g < BROKEN_GROUP_COUNT; ++g) {
        _models[g] = new TextTableModel(group_headings(static_cast<BrokenGroup>(g)), this);
        _models[g]->sort_descending_first(LINKING_PAGES_COLUMN[g]);
        _views[g] = make_view(*_tabs, _models[g], GROUP_NAMES[g], widths[g]);
        _tabs->addTab(_views[g], QString::fromUtf8(GROUP_TITLES[g]));
        // Connected after make_view has set the model: a view gets a new selection model with each
        // setModel, and a connection to an earlier one would be lost.
        connect(_views[g]->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { run_guarded("broken links", [this] { _selection_changed(); }); });
        // The row number is a position in the table as now sorted and filtered, and row_at takes
        // it as such.
        connect(_views[g], &QTableView::doubleClicked, this, [this, g](const QModelIndex& i) {
            run_guarded("open link", [&] { _host.open_url(_models[g]->row_at(i.row()).key); });
        });
    }
    auto* lower = new QWidget(splitter);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 6, 0, 0);
    _linking_heading =
        new QLabel(QStringLiteral("Select a target to see the pages linking to it."), lower);
    _linking_heading->setObjectName(QStringLiteral("linking_heading"));
    _linking_heading->setTextFormat(Qt::PlainText);
    lower_layout->addWidget(_linking_heading);
    _linking = new TextTableModel(linking_headings(), this);
    _linking->sort_descending_first(LINKS_COLUMN);
    _linking_view = make_view(*lower, _linking, "linking_pages_view", {560, 140, 200});
    lower_layout->addWidget(_linking_view);
    splitter->addWidget(_tabs);
    splitter->addWidget(lower);
    // Extra height is shared 3 to 2 between the groups and the linking pages.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    outer->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    QPushButton* open_button = make_button(*this, QStringLiteral("Open Page"), "open_page_button");
    QPushButton* copy_target_button =
        make_button(*this, QStringLiteral("Copy Target"), "copy_target_button");
    QPushButton* copy_page_button =
        make_button(*this, QStringLiteral("Copy Page"), "copy_page_button");
    QPushButton* show_button =
        make_button(*this, QStringLiteral("Show in Table"), "show_in_table_button");
    for (QPushButton* b : {open_button, copy_target_button, copy_page_button, show_button})
        bottom->addWidget(b);
    bottom->addStretch(1);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("broken_status"));
    bottom->addWidget(_status);
    outer->addLayout(bottom);

    const std::pair<QPushButton*, void (BrokenLinksWindow::*)()> commands[] = {
        {recheck_button, &BrokenLinksWindow::recheck},
        {save_button, &BrokenLinksWindow::save_report},
        {open_button, &BrokenLinksWindow::open_selected_page},
        {copy_target_button, &BrokenLinksWindow::copy_target},
        {copy_page_button, &BrokenLinksWindow::copy_page},
        {show_button, &BrokenLinksWindow::show_in_table},
    };
    // The button's text names the command for run_guarded. The temporary byte array behind the
    // pointer lives until the whole call ends, which is long enough because the command runs
    // inside it.
    for (const auto& [button, command] : commands) {
        connect(button, &QPushButton::clicked, this, [this, button, command] {
            run_guarded(button->text().toUtf8().constData(), [&] { (this->*command)(); });
        });
    }
    connect(_linking_view, &QTableView::doubleClicked, this,
            [this] { run_guarded("open page", [this] { open_selected_page(); }); });
    connect(_filter, &QLineEdit::textChanged, this,
            [this] { run_guarded("broken links filter", [this] { _apply_filter(); }); });
    connect(_show_redirects, &QCheckBox::toggled, this,
            [this] { run_guarded("broken links", [this] { _update_tabs(); }); });
    connect(_tabs, &QTabWidget::currentChanged, this,
            [this] { run_guarded("broken links", [this] { _selection_changed(); }); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        _filter->setFocus(Qt::ShortcutFocusReason);
        _filter->selectAll();
    });
    // Gives the tabs their first titles with counts and hides those not wanted yet, before any
    // data is read.
    _update_tabs();
}

const TextTableModel& BrokenLinksWindow::group_model(BrokenGroup group) const
{
    return *_models[static_cast<int>(group)];
}

QTableView* BrokenLinksWindow::group_view(BrokenGroup group) const
{
    return _views[static_cast<int>(group)];
}

// Gives the tab's title with its count, or an empty string while the tab is hidden.
QString BrokenLinksWindow::group_heading(BrokenGroup group) const
{
    const int tab = _tabs->indexOf(_views[static_cast<int>(group)]);
    return _tabs->isTabVisible(tab) ? _tabs->tabText(tab) : QString();
}

// The window is shown first because reload returns at once for a window that is not visible.
void BrokenLinksWindow::open()
{
    bring_forward(*this);
    reload();
}

// Sets the URL as the filter and lists all links to it, whatever their fragment. The listing does
// not wait for the groups, so the pages can appear while the report is still being read.
void BrokenLinksWindow::open_linking_here(const QString& url)
{
    // Changing the text runs _apply_filter through the signal. Rows that arrive later are filtered
    // by the same text when they are set.
    _filter->setText(url);
    bring_forward(*this);
    // Narrowed to one URL, the groups hold a row or two: the linking pages take most of the
    // height.
    const int height = std::max(_splitter->height(), 4);
    // A height of 600 is split into 150 and 450. The lower bound of 4 keeps both parts above zero
    // if the splitter has no height yet.
    _splitter->setSizes({height / 4, height - height / 4});
    // The pages first: their read is queued before the groups'.
    _list_linking(url, {});
    // A report read already running brings the groups; another after it would read every
    // reference again for nothing new unless a crawl runs, whose ticks read again anyway.
    if (!_loading)
        reload();
}

// Keeps at most one full read running. A call during a read only sets _reload_wanted, and
// _show_data starts the next read when the current one is done, so three calls in that time cost
// one more read and not three.
void BrokenLinksWindow::reload()
{
    if (!isVisible())
        return;
    if (_loading) {
        _reload_wanted = true;
        return;
    }
    _loading = true;
    _reload_wanted = false;
    // Only while no report is held: later reloads keep the present rows on screen until the new
    // ones are ready, instead of going back to uncounted ones.
    if (!_report) {
        _status->setText(QStringLiteral("Reading the catalogue\u2026"));
        // A first screen from the broken rows alone; the report with every linking page, which
        // takes seconds at a million references, follows.
        _reader.read_for("broken links", [this](const LinkDB& db) {
            // Held through a shared pointer, because the returned std::function must be copyable
            // while the rows should be moved, not copied, into the model.
            auto rows = std::make_shared<std::vector<TextTableModel::Row>>(read_broken_targets(db));
            return std::function<void()>([this, rows] {
                // The two reads run on different threads, so the full one may finish first. Its
                // rows have the counts and must not be overwritten by these.
                if (_report)
                    return;
                TextTableModel& broken = *_models[static_cast<int>(BrokenGroup::broken)];
                // set_rows hands back the rows it replaced, which are then freed away from this
                // thread.
                free_beside(_reader, broken.set_rows(std::move(*rows)));
                broken.set_filter(_filter->text());
                _update_tabs();
                _status->setText(QStringLiteral("Reading the linking pages\u2026"));
            });
        });
    }
    // Every reference: on the thread of whole-graph reads, which the first screen's read above
    // and the linking pages' reads do not wait for.
    _reader.read_whole_for(
        "broken links",
        [this](const LinkDB& db) {
            // All of the reading and row making happens here; the function returned only moves the
            // result into the window.
            auto read = std::make_shared<BrokenLinksData>(read_broken_links(db));
            return std::function<void()>([this, read] { _show_data(std::move(*read)); });
        },
        [this] {
            // Without this reset a single failed read would keep _loading set, and each later
            // reload would only note a wish and return.
            _loading = false;
            _status->setText(QStringLiteral("The catalogue could not be read."));
        });
}

// Unlike reload, drops the call while a read is running, so a crawl's frequent ticks do not queue
// another full read behind each one.
void BrokenLinksWindow::follow_crawl()
{
    if (!_loading)
        reload();
}

// Puts a finished read on screen: replaces the rows, report and index, then restores selections,
// renews the linking pages and starts a reload asked for in the meantime. _loading is cleared
// first, as that reload would otherwise only be noted again.
void BrokenLinksWindow::_show_data(BrokenLinksData read)
{
    _loading = false;
    std::optional<QString> selected[BROKEN_GROUP_COUNT];
    for (int g = 0; g < BROKEN_GROUP_COUNT; ++g) {
        // Taken before set_rows, since row numbers mean nothing once the rows are replaced; the
        // key is what can be found again.
        selected[g] = _selected_key(_views[g]);
        free_beside(_reader, _models[g]->set_rows(std::move(read.groups[g])));
        _models[g]->set_filter(_filter->text());
    }
    // The index holds positions in this report's broken list, so the two are exchanged together. A
    // linking pages read already queued keeps its own pointer to the old report and is not
    // disturbed.
    free_beside(_reader, std::exchange(_report, std::move(read.report)), true);
    free_beside(_reader, std::exchange(_broken_index, std::move(read.broken_index)), true);
    _recheck_shown = read.recheck;
    _update_tabs();
    // Blocked from here so that restoring selections does not run _selection_changed for them,
    // with a read for each; the linking pages are renewed once, below. The tab updates above still
    // send their signals.
    const QSignalBlocker block_tabs(_tabs);
    for (int g = 0; g < BROKEN_GROUP_COUNT; ++g) {
        if (!selected[g])
            continue;
        // Looked up by key because new rows may have moved it. The result is negative if the
        // target is gone or filtered out, and then nothing is selected.
        const int row = _models[g]->find_key(*selected[g]);
        if (row < 0)
            continue;
        const QSignalBlocker block(_views[g]->selectionModel());
        _views[g]->selectionModel()->select(
            _models[g]->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        _views[g]->selectionModel()->setCurrentIndex(_models[g]->index(row, 0),
                                                     QItemSelectionModel::NoUpdate);
    }
    _status->setText(QString());
    // The target on display may have gained or lost linking pages. As the key and fragment are
    // unchanged, the heading keeps its text until the answer comes.
    if (!_linking_key.isEmpty())
        _list_linking(_linking_key, _linking_fragment);
    if (_reload_wanted)
        reload();
}

// Filters the hidden groups as well, so that a tab shown later already has the right rows and
// count.
void BrokenLinksWindow::_apply_filter()
{
    for (TextTableModel* model : _models)
        model->set_filter(_filter->text());
    _update_tabs();
}

// Titles read "Broken Links (12)" with nothing filtered out and "Broken Links (3 of 12)" with a
// filter. Must run after each change to the rows, the filter, the redirects box or _recheck_shown.
void BrokenLinksWindow::_update_tabs()
{
    for (int g = 0; g < BROKEN_GROUP_COUNT; ++g) {
        const TextTableModel& m = *_models[g];
        const QString count = m.shown() == m.total()
                                  ? QString::number(m.total())
                                  : QStringLiteral("%1 of %2").arg(m.shown()).arg(m.total());
        // Asked by widget, so a tab is found by its view and not by an assumed position.
        const int tab = _tabs->indexOf(_views[g]);
        _tabs->setTabText(tab,
                          QStringLiteral("%1 (%2)").arg(QString::fromUtf8(GROUP_TITLES[g]), count));
    }
    _tabs->setTabVisible(_tabs->indexOf(_views[static_cast<int>(BrokenGroup::redirects)]),
                         _show_redirects->isChecked());
    _tabs->setTabVisible(_tabs->indexOf(_views[static_cast<int>(BrokenGroup::changes)]),
                         _recheck_shown);
}

BrokenGroup BrokenLinksWindow::_current_group() const
{
    for (int g = 0; g < BROKEN_GROUP_COUNT; ++g) {
        if (_tabs->currentWidget() == _views[g])
            return static_cast<BrokenGroup>(g);
    }
    // Used when no group's view is the current widget, so callers always get a valid index.
    return BrokenGroup::broken;
}

// Gives the key of the topmost selected row, or nothing. It serves the groups' views and the
// linking pages alike, and the cast relies on each of them having a TextTableModel directly as its
// model.
std::optional<QString> BrokenLinksWindow::_selected_key(QTableView* view) const
{
    const auto* model = static_cast<const TextTableModel*>(view->model());
    int first = -1;
    for (const QItemSelectionRange& range : view->selectionModel()->selection()) {
        // Ranges come in no promised order by row: with rows 7 to 9 and then row 2 selected, the
        // answer is row 2.
        if (range.isValid() && (first < 0 || range.top() < first))
            first = range.top();
    }
    // A selection reaching past the rows now shown counts as none, as row_at would be asked for a
    // row that is not there.
    if (first < 0 || first >= model->shown())
        return std::nullopt;
    return model->row_at(first).key;
}

// Runs on a change of selection and on a change of tab. With nothing selected it returns, so the
// pages of the last target stay listed and copy_target can still use it.
void BrokenLinksWindow::_selection_changed()
{
    const int g = static_cast<int>(_current_group());
    const std::optional<QString> key = _selected_key(_views[g]);
    if (!key)
        return;
    const int row = _models[g]->find_key(*key);
    _list_linking(*key, g == static_cast<int>(BrokenGroup::anchors) && row >= 0
                            ? _models[g]->row_at(row).fragment
                            : QString());
}

// Lists the pages linking to a URL, or to one fragment of it if that is not empty. The rows are
// made on the reader and come back through `show`, which both ways of reading share.
void BrokenLinksWindow::_list_linking(const QString& url, const QString& fragment)
{
    // Must be worked out before the key and fragment are overwritten below.
    const bool same = url == _linking_key && fragment == _linking_fragment;
    _linking_key = url;
    _linking_fragment = fragment;
    const QString shown = fragment.isEmpty() ? url : url + QLatin1Char('#') + fragment;
    if (!same)
        _linking_heading->setText(QStringLiteral("Pages linking to %1 (reading\u2026)").arg(shown));
    // Selecting A and then B gives the numbers 1 and 2; when A's answer arrives, 1 no longer
    // equals 2 and it is dropped, so B's heading never stands over A's pages.
    const std::uint64_t generation = ++_linking_generation;
    _linking_loading = true;
    const auto show = [this, generation,
                       shown](std::shared_ptr<std::vector<TextTableModel::Row>> rows) {
        if (generation != _linking_generation)
            return;  // another target was chosen since
        _linking_loading = false;
        const std::optional<QString> selected = _selected_key(_linking_view);
        // Counted before the rows are moved into the model, after which the vector can no longer
        // be relied on.
        const int count = static_cast<int>(rows->size());
        free_beside(_reader, _linking->set_rows(std::move(*rows)));
        _linking_heading->setText(QStringLiteral("Pages linking to %1: %2").arg(shown).arg(count));
        if (selected) {
            const int row = _linking->find_key(*selected);
            if (row >= 0)
                _linking_view->selectRow(row);
        }
    };
    const auto failed = [this, generation] {
        // A late failure must not clear the flag for the newer read that is still running.
        if (generation == _linking_generation)
            _linking_loading = false;
    };
    // The index is used only without a fragment and once a report is held. Everything else, such
    // as an anchor, a redirect or a URL that is not broken, is asked of the catalogue below.
    const auto found = _broken_index.find(url);
    if (fragment.isEmpty() && _report && found != _broken_index.end()) {
        // A broken target's linking pages are the report's.
        _reader.read_for(
            "linking pages",
            [report = _report, index = found->second, show](const LinkDB&) {
                // The lambda owns a share of the report, so `index` still fits it even if
                // _show_data has since put another in the window.
                auto rows = std::make_shared<std::vector<TextTableModel::Row>>(
                    linking_rows(report->broken[index].pages));
                return std::function<void()>([show, rows] { show(rows); });
            },
            failed);
        return;
    }
    _reader.read_for(
        "linking pages",
        [url = url.toStdString(), fragment = fragment.toStdString(), show](const LinkDB& db) {
            const std::vector<Referrer> pages =
                fragment.empty() ? pages_linking_here(db, url)
                                 : pages_linking_here(db, url, std::string_view(fragment));
            auto rows = std::make_shared<std::vector<TextTableModel::Row>>(linking_rows(pages));
            return std::function<void()>([show, rows] { show(rows); });
        },
        failed);
}

// Re-checks the selected rows of the current group, or all broken URLs if nothing is selected
// there, whichever tab is open. The list is made on the reader, then handed to the host.
void BrokenLinksWindow::recheck()
{
    QTableView* view = _views[static_cast<int>(_current_group())];
    const auto* model = static_cast<const TextTableModel*>(view->model());
    std::vector<std::string> urls;
    for (const QItemSelectionRange& range : view->selectionModel()->selection()) {
        // The upper bound guards against a selection that reaches past the rows now shown.
        for (int r = range.top(); r <= range.bottom() && r < model->shown(); ++r)
            urls.push_back(model->row_at(r).key.toStdString());
    }
    // Noted here because the list is moved into the lambda below.
    const bool all = urls.empty();
    _status->setText(QStringLiteral("Preparing the re-check\u2026"));
    _reader.read_for(
        "re-check",
        [this, all, urls = std::move(urls)](const LinkDB& db) {
            auto normalized = std::make_shared<std::vector<std::string>>(
                all ? LinkGraph(db).broken_urls() : normalized_urls_of(db, urls));
            return std::function<void()>([this, normalized] {
                _status->setText(QString());
                // Possible in both cases: no URL is broken, or none of the selected ones was found
                // in the catalogue.
                if (normalized->empty()) {
                    _dialogs.information(this, BOX_TITLE, QStringLiteral("Nothing to re-check."));
                    return;
                }
                _host.recheck(std::move(*normalized));
            });
        },
        [this] { _status->setText(QStringLiteral("The catalogue could not be read.")); });
}

// Asks for a file and refuses an unusable one at once, before the long read starts. The report is
// read anew from the catalogue, so it holds neither the window's filter nor its selection.
void BrokenLinksWindow::save_report()
{
    const QString error_title = QStringLiteral("Report Error");
    const QString path = _dialogs.save_file(
        this, QStringLiteral("Save Report"), QStringLiteral("html"),
        {QStringLiteral("HTML report (*.html *.htm)"), QStringLiteral("Markdown report (*.md)"),
         QStringLiteral("CSV report (*.csv)"), QStringLiteral("JSON report (*.json)"),
         QStringLiteral("JUnit XML report (*.xml)")});
    if (path.isEmpty())
        return;
    const std::string file = path.toStdString();
    // The name's ending decides the format, not the filter picked in the dialog.
    if (!report_format_for(file)) {
        _dialogs.error(this, error_title,
                       QStringLiteral("Cannot save the report as %1: name it .html, .md, .csv, "
                                      ".json or .xml, which chooses its format.")
                           .arg(path));
        return;
    }
    // Saving over the open catalogue or one of its files would destroy the data being read, so the
    // target is checked before anything is written.
    switch (classify_output_target(file, _db.db_path())) {
    case OutputTarget::writable:
        break;
    case OutputTarget::catalogue:
        _dialogs.error(this, error_title,
                       QStringLiteral("Cannot save the report as %1: it is the open catalogue or "
                                      "one of its files.")
                           .arg(path));
        return;
    case OutputTarget::not_regular:
        _dialogs.error(
            this, error_title,
            QStringLiteral("Cannot save the report as %1: it is not a regular file.").arg(path));
        return;
    }
    _status->setText(QStringLiteral("Saving the report\u2026"));
    _reader.read_whole_for(
        "save report",
        [this, file, error_title](const LinkDB& db) {
            // A ReportError becomes text here, because its dialog has to be opened by the returned
            // function and not on the reader's thread. Other exceptions are not caught and leave
            // the lambda.
            std::string failure;
            try {
                // What `sitelark-check --report-only` writes for the same file.
                write_report(load_report(db, {std::nullopt, 10, true, true}), file);
            } catch (const ReportError& e) {
                failure = e.what();
            }
            // Everything it needs is captured by value, as save_report has returned long before
            // this runs.
            return std::function<void()>([this, file, failure, error_title] {
                _status->setText(QString());
                if (!failure.empty()) {
                    _dialogs.error(this, error_title, QString::fromStdString(failure));
                    return;
                }
                _status->setText(
                    QStringLiteral("Report saved: %1").arg(QString::fromStdString(file)));
                _host.log("[report] " + file);
            });
        },
        [this] { _status->setText(QStringLiteral("The report could not be read.")); });
}

// Also the action of a double click in the lower table; with several pages selected it opens the
// topmost.
void BrokenLinksWindow::open_selected_page()
{
    const std::optional<QString> page = _selected_key(_linking_view);
    if (!page) {
        _dialogs.information(this, BOX_TITLE, QStringLiteral("Select a linking page first."));
        return;
    }
    _host.open_url(*page);
}

// Falls back to the target whose pages are listed, which may have no selected row, as after
// open_linking_here.
void BrokenLinksWindow::copy_target()
{
    std::optional<QString> target = _selected_key(_views[static_cast<int>(_current_group())]);
    if (!target && !_linking_key.isEmpty())
        target = _linking_key;
    _copy(target, "target");
}

void BrokenLinksWindow::copy_page()
{
    _copy(_selected_key(_linking_view), "page");
}

// Shared by both copy commands. `what` only names the kind of link for the log, and the copied URL
// itself is not logged.
void BrokenLinksWindow::_copy(const std::optional<QString>& text, const char* what)
{
    if (!text) {
        _dialogs.information(this, BOX_TITLE, QStringLiteral("Select a link first."));
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(*text);
    _host.log(std::string("[copy] ") + what + " -> clipboard");
}

// A selected linking page goes before the selected target, so the target is shown only while no
// linking page is selected.
void BrokenLinksWindow::show_in_table()
{
    std::optional<QString> url = _selected_key(_linking_view);
    if (!url)
        url = _selected_key(_views[static_cast<int>(_current_group())]);
    if (!url) {
        _dialogs.information(this, BOX_TITLE, QStringLiteral("Select a link first."));
        return;
    }
    _host.show_in_table(*url);
}

}  // namespace sitelark
