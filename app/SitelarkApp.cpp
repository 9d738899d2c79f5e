// Construction and layout of the main window.
#include "SitelarkApp.h"

#include "CountsWorker.h"
#include "EntryLine.h"
#include "LinkTableModel.h"
#include "LogView.h"
#include "NumberSpinBox.h"
#include "SpiderEngine.h"
#include "Theme.h"
#include "WindowLink.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace sitelark {
namespace {

constexpr const char* DEFAULT_SEED = "https://example.com/";
constexpr const char* DEFAULT_BROWSER = "Default Browser";
constexpr int LOG_PUMP_MS = 250;
constexpr int LOG_LINES = 10;

// The title and size are set first, then the catalogue is opened.
std::shared_ptr<LinkDB> open_catalogue(QWidget& root)
{
    root.setWindowTitle(QString::fromLatin1(APP_NAME));
    root.resize(1400, 860);
    return std::make_shared<LinkDB>(DB_FILE);
}

// Width of `n` average characters of `w`'s font, plus room for a frame.
int chars(const QWidget& w, int n)
{
    return w.fontMetrics().horizontalAdvance(QLatin1Char('0')) * n + 12;
}

// One band: a frame stacked in `outer`, with a row layout and the given inner margins.
QHBoxLayout* band(QWidget& parent, QVBoxLayout& outer, const char* name, QMargins padding)
{
    auto* frame = new QFrame(&parent);
    frame->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(padding);
    row->setSpacing(0);
    outer.addWidget(frame);
    return row;
}

// Places `w` in `row` with `margin` pixels on both sides.
void add(QHBoxLayout& row, QWidget* w, int margin, int stretch = 0)
{
    row.addSpacing(margin);
    row.addWidget(w, stretch);
    row.addSpacing(margin);
}

QLabel* label(QWidget& parent, const char* text)
{
    return new QLabel(QString::fromLatin1(text), &parent);
}

}  // namespace

SitelarkApp::SitelarkApp(QWidget& root_window, Dialogs& dialogs, Launcher& launcher)
    : _catalogue(open_catalogue(root_window)),
      root(root_window),
      db(*_catalogue),
      _dialogs(dialogs),
      _launcher(launcher),
      _link(std::make_shared<WindowLink>(*this))
{
    _build_ui();
    _counts_worker = std::make_unique<CountsWorker>(db, [this](const Counts& c, std::uint64_t tag) {
        QMetaObject::invokeMethod(
            this,
            [this, c, tag] {
                if (tag == _stats_generation)
                    _show_stats(c);
            },
            Qt::QueuedConnection);
    });
    refresh_table(false);
}

SitelarkApp::~SitelarkApp()
{
    // Threads that outlive the window keep the catalogue and their engine alive and post nothing
    // more; a crawl still running is told to wind down rather than waited for.
    _link->detach();
    if (spider)
        spider->stop();
}

void SitelarkApp::_build_ui()
{
    auto* outer = new QVBoxLayout(&root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    root.setLayout(outer);

    _build_settings_bands(root);
    _build_panes(root);
    _build_export_band(root);
    // The smallest size is fixed once here rather than by the layout on every show: some
    // platforms (offscreen among them) cannot take size hints of a window already shown.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    root.setMinimumSize(outer->minimumSize());

    _bind(browser_combo, &QComboBox::activated, "browser mode",
          [this] { on_browser_mode_change(); });
    _search_entry->installEventFilter(this);
    tree->installEventFilter(this);
    _bind(tree, &QTableView::doubleClicked, "open link", [this] { open_selected_link(); });
    // A double click on a heading or on the empty part below the rows acts on the selection.
    _bind(tree->horizontalHeader(), &QHeaderView::sectionDoubleClicked, "open link",
          [this] { open_selected_link(); });
    tree->viewport()->installEventFilter(this);
    _bind(tree->selectionModel(), &QItemSelectionModel::selectionChanged, "selection",
          [this] { on_tree_select(); });
    auto* find = new QShortcut(QKeySequence::Find, &root);
    _bind(find, &QShortcut::activated, "find", [this] {
        _search_entry->setFocus(Qt::ShortcutFocusReason);
        _search_entry->selectAll();
    });

    on_browser_mode_change();
    _log_timer = new QTimer(this);
    _log_timer->setSingleShot(true);
    _log_timer->setInterval(LOG_PUMP_MS);
    _bind(_log_timer, &QTimer::timeout, "log pump", [this] { _flush_log_queue(); });
    _log_timer->start();
}

void SitelarkApp::_build_settings_bands(QWidget& parent)
{
    auto& outer = *static_cast<QVBoxLayout*>(parent.layout());

    // Band 1: the crawl settings; only the seed entry takes spare width.
    QHBoxLayout& top = *band(parent, outer, "top", {10, 10, 10, 10});
    add(top, label(parent, "Seed URL"), 0);
    _seed_entry = new EntryLine(QColor(theme::ACCENT), &parent);
    _seed_entry->setText(QString::fromLatin1(DEFAULT_SEED));
    _seed_entry->setObjectName("seed_entry");
    // A URL has no length limit; the entry's default maximum (32,767) would cut a pasted one.
    _seed_entry->setMaxLength(std::numeric_limits<int>::max());
    _seed_entry->setMinimumWidth(chars(*_seed_entry, 72));
    add(top, _seed_entry, 6, 1);
    _follow_external_check = new QCheckBox(QStringLiteral("Follow External Links"), &parent);
    _follow_external_check->setObjectName("follow_external_check");
    add(top, _follow_external_check, 6);
    add(top, label(parent, "Workers"), 0);
    _worker_spin = new NumberSpinBox(&parent);
    _worker_spin->setObjectName("worker_spin");
    _worker_spin->setRange(1, 100);
    _worker_spin->setValue(10);
    _worker_spin->setFixedWidth(chars(*_worker_spin, 6) + 16);
    add(top, _worker_spin, 6);
    add(top, label(parent, "Max Depth"), 0);
    _depth_spin = new NumberSpinBox(&parent);
    _depth_spin->setObjectName("depth_spin");
    _depth_spin->setRange(1, 999);
    _depth_spin->setValue(25);
    _depth_spin->setFixedWidth(chars(*_depth_spin, 6) + 16);
    add(top, _depth_spin, 6);

    // Band 2: browser choice and the crawl and catalogue commands.
    QHBoxLayout& row2 = *band(parent, outer, "row2", {10, 0, 10, 6});
    add(row2, label(parent, "Browser"), 0);
    browser_combo = new QComboBox(&parent);
    browser_combo->setObjectName("browser_combo");
    browser_combo->addItems({QString::fromLatin1(DEFAULT_BROWSER),
                             QString::fromLatin1(CUSTOM_BROWSER)});
    browser_combo->setEditable(false);
    browser_combo->setFixedWidth(chars(*browser_combo, 22) + 16);
    add(row2, browser_combo, 6);
    browser_path_entry = new EntryLine(QColor(theme::ACCENT), &parent);
    browser_path_entry->setObjectName("browser_path_entry");
    browser_path_entry->setFixedWidth(chars(*browser_path_entry, 46));
    add(row2, browser_path_entry, 6);
    add(row2, _button(parent, "Browse", "browse_button", [this] { select_browser_path(); }), 4);
    add(row2, _button(parent, "Start Crawl", "start_button", [this] { start_crawl(); }), 10);
    add(row2, _button(parent, "Stop", "stop_button", [this] { stop_crawl(); }), 4);
    add(row2, _button(parent, "Load Existing DB", "load_button", [this] { refresh_table(); }),
        10);
    add(row2, _button(parent, "Clear Database", "clear_button", [this] { clear_database(); }),
        4);
    row2.addStretch(1);

    // Band 3: the filter and the commands on the selected row.
    QHBoxLayout& row3 = *band(parent, outer, "row3", {10, 0, 10, 10});
    add(row3, label(parent, "Filter"), 0);
    _search_entry = new EntryLine(QColor(theme::ACCENT), &parent);
    _search_entry->setObjectName("search_entry");
    _search_entry->setFixedWidth(chars(*_search_entry, 40));
    add(row3, _search_entry, 6);
    add(row3, _button(parent, "Refresh Links", "refresh_button", [this] { refresh_table(); }),
        4);
    add(row3, _button(parent, "Open URL", "open_url_button", [this] { open_selected_link(); }),
        10);
    add(row3,
        _button(parent, "Open Source", "open_source_button", [this] { open_selected_source(); }),
        4);
    add(row3, _button(parent, "Copy URL", "copy_url_button", [this] { copy_selected_url(); }),
        4);
    add(row3,
        _button(parent, "Copy Source", "copy_source_button", [this] { copy_selected_source(); }),
        4);
    row3.addStretch(1);

    // Bands 4 and 5: the statistics and detail lines.
    QHBoxLayout& stats = *band(parent, outer, "stats", {10, 0, 10, 8});
    _stats_label = label(parent, "Ready.");
    _stats_label->setObjectName("stats_label");
    stats.addWidget(_stats_label, 1);
    QHBoxLayout& detail = *band(parent, outer, "detail", {10, 0, 10, 8});
    _detail_label = label(parent, "No link selected.");
    _detail_label->setObjectName("detail_label");
    _detail_label->setTextFormat(Qt::PlainText);
    // A long URL is cut at the window's edge instead of widening the window's layout.
    _detail_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _stats_label->setTextFormat(Qt::PlainText);
    detail.addWidget(_detail_label, 1);
}

void SitelarkApp::_build_panes(QWidget& parent)
{
    auto& outer = *static_cast<QVBoxLayout*>(parent.layout());
    auto* holder = new QWidget(&parent);
    holder->setObjectName("panes");
    auto* holder_layout = new QVBoxLayout(holder);
    holder_layout->setContentsMargins(10, 0, 10, 10);
    auto* splitter = new QSplitter(Qt::Vertical, holder);
    splitter->setObjectName("splitter");
    splitter->setChildrenCollapsible(false);
    holder_layout->addWidget(splitter);
    outer.addWidget(holder, 1);

    tree = new QTableView(splitter);
    tree->setObjectName("tree");
    _model = new LinkTableModel(tree);
    tree->setModel(_model);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setShowGrid(false);
    tree->setWordWrap(false);
    tree->setCornerButtonEnabled(false);
    tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->verticalHeader()->hide();
    tree->verticalHeader()->setMinimumSectionSize(1);
    tree->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tree->verticalHeader()->setDefaultSectionSize(theme::TABLE_ROW_HEIGHT);
    tree->horizontalHeader()->setHighlightSections(false);
    tree->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    for (int c = 0; c < TABLE_COLUMN_COUNT; ++c)
        tree->setColumnWidth(c, TABLE_WIDTHS[static_cast<std::size_t>(c)]);

    auto* log_frame = new QFrame(splitter);
    log_frame->setObjectName("log_frame");
    auto* log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(0, 0, 0, 0);
    log_text = new LogView(QColor(theme::ACCENT), log_frame);
    log_text->setObjectName("log_text");
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setTabChangesFocus(true);
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 0px;"
                       " selection-background-color: %3; selection-color: %4; }")
            .arg(theme::BG, theme::LOG_TEXT, theme::SELECTED_BG, theme::ACCENT));
    log_layout->addWidget(log_text);

    splitter->addWidget(tree);
    splitter->addWidget(log_frame);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    // Sizes given before the splitter has its own height are scaled to it, which would shrink
    // the log below its ten lines: they are set at its first real size (see eventFilter).
    _splitter_to_size = splitter;
    splitter->installEventFilter(this);
}

void SitelarkApp::_size_panes()
{
    QSplitter* splitter = std::exchange(_splitter_to_size, nullptr);
    splitter->removeEventFilter(this);
    const int frame =
        log_text->frameWidth() * 2 + static_cast<int>(log_text->document()->documentMargin() * 2);
    const int log_height = log_text->fontMetrics().lineSpacing() * LOG_LINES + frame;
    const int table_height = splitter->height() - splitter->handleWidth() - log_height;
    splitter->setSizes({std::max(table_height, 1), log_height});
}

void SitelarkApp::_build_export_band(QWidget& parent)
{
    auto& outer = *static_cast<QVBoxLayout*>(parent.layout());
    QHBoxLayout& bar = *band(parent, outer, "exportbar", {10, 0, 10, 10});
    add(bar, _button(parent, "Export CSV", "export_csv_button", [this] { do_export_csv(); }), 4);
    add(bar, _button(parent, "Export JSON", "export_json_button", [this] { do_export_json(); }),
        4);
    add(bar, _button(parent, "Export TXT", "export_txt_button", [this] { do_export_txt(); }), 4);
    add(bar, _button(parent, "Export PDF", "export_pdf_button", [this] { do_export_pdf(); }), 4);
    bar.addStretch(1);
}

QPushButton* SitelarkApp::_button(QWidget& parent, const char* text, const char* name,
                                  std::function<void()> command)
{
    auto* button = new QPushButton(QString::fromLatin1(text), &parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    _bind(button, &QPushButton::clicked, text, std::move(command));
    return button;
}

}  // namespace sitelark
