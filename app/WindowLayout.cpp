/*
 * Stacks the main window's controls in one vertical box and hands back pointers to those the
 * window works with. build_window_layout puts the empty box on `root` first; the three builders
 * then find it through `parent.layout()` and append to it, so their call order is the order on
 * screen. Qt's parent chain owns everything made here, so the returned pointers are good only
 * while `root` lives.
 */
#include "app/WindowLayout.h"

#include "app/EntryLine.h"
#include "app/LinkTableModel.h"
#include "app/LogView.h"
#include "app/NumberSpinBox.h"
#include "app/SitelarkApp.h"
#include "app/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include <limits>

namespace sitelark {
namespace {

constexpr const char* DEFAULT_SEED = "https://example.com/";
constexpr const char* DEFAULT_BROWSER = "Default Browser";

// Width of `n` average characters of `w`'s font, plus room for a frame.
int chars(const QWidget& w, int n)
{
    // The font is measured once, at the call, so a later font change does not resize the widget.
    // With digits 8 pixels wide, 72 characters come to 72 * 8 + 12 = 588 pixels.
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
    // The widget was made as a child of the window; the layout moves it into the band's frame. The
    // margins of neighbours add up: 6 after an entry and 4 before a button leave 10 pixels between
    // them.
    row.addWidget(w, stretch);
    row.addSpacing(margin);
}

QLabel* label(QWidget& parent, const char* text)
{
    return new QLabel(QString::fromLatin1(text), &parent);
}

// A button that is not the default button of anything: Enter in an entry presses none.
QPushButton* button(QWidget& parent, const char* text, const char* name)
{
    auto* b = new QPushButton(QString::fromLatin1(text), &parent);
    // A button's name is its only handle once the layout is built, so a rename here must be
    // matched wherever the button is looked up.
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

void build_settings_bands(QWidget& parent, WindowWidgets& w)
{
    // An unchecked cast: it holds only because build_window_layout has already given the window a
    // QVBoxLayout.
    auto& outer = *static_cast<QVBoxLayout*>(parent.layout());

    // Band 1: the crawl settings; only the seed entry takes spare width.
    QHBoxLayout& top = *band(parent, outer, "top", {10, 10, 10, 10});
    add(top, label(parent, "Seed URL"), 0);
    w.seed_entry = new EntryLine(QColor(theme::ACCENT), &parent);
    w.seed_entry->setText(QString::fromLatin1(DEFAULT_SEED));
    w.seed_entry->setObjectName("seed_entry");
    // A URL has no length limit; the entry's default maximum (32,767) would cut a pasted one.
    w.seed_entry->setMaxLength(std::numeric_limits<int>::max());
    // A minimum, not a fixed width: the entry still grows by its stretch, and these 72 characters
    // count towards the window's minimum size.
    w.seed_entry->setMinimumWidth(chars(*w.seed_entry, 72));
    add(top, w.seed_entry, 6, 1);
    w.follow_external_check = new QCheckBox(QStringLiteral("Follow External Links"), &parent);
    w.follow_external_check->setObjectName("follow_external_check");
    add(top, w.follow_external_check, 6);
    // Puts a label and a spin box from 1 to `most` side by side in the top band. The range goes in
    // before the value, so that the value is judged by these limits and not by those the box is
    // born with.
    const auto number_field = [&](const char* text, const char* name, int most, int value) {
        add(top, label(parent, text), 0);
        auto* spin = new NumberSpinBox(&parent);
        spin->setObjectName(name);
        spin->setRange(1, most);
        spin->setValue(value);
        spin->setFixedWidth(chars(*spin, 6) + 16);
        add(top, spin, 6);
        return spin;
    };
    w.worker_spin = number_field("Workers", "worker_spin", 100, 10);
    w.depth_spin = number_field("Max Depth", "depth_spin", 999, 25);

    // Band 2: browser choice and the crawl and catalogue commands.
    QHBoxLayout& row2 = *band(parent, outer, "row2", {10, 0, 10, 6});
    add(row2, label(parent, "Browser"), 0);
    w.browser_combo = new QComboBox(&parent);
    w.browser_combo->setObjectName("browser_combo");
    // The first item added to an empty combo box becomes the current one, so the default browser
    // must stay first.
    w.browser_combo->addItems(
        {QString::fromLatin1(DEFAULT_BROWSER), QString::fromLatin1(CUSTOM_BROWSER)});
    w.browser_combo->setEditable(false);
    w.browser_combo->setFixedWidth(chars(*w.browser_combo, 22) + 16);
    add(row2, w.browser_combo, 6);
    w.browser_path_entry = new EntryLine(QColor(theme::ACCENT), &parent);
    w.browser_path_entry->setObjectName("browser_path_entry");
    w.browser_path_entry->setFixedWidth(chars(*w.browser_path_entry, 46));
    add(row2, w.browser_path_entry, 6);
    add(row2, button(parent, "Browse", "browse_button"), 4);
    add(row2, button(parent, "Start Crawl", "start_button"), 10);
    add(row2, button(parent, "Stop", "stop_button"), 4);
    add(row2, button(parent, "Load Existing DB", "load_button"), 10);
    add(row2, button(parent, "Clear Database", "clear_button"), 4);
    row2.addStretch(1);

    // Band 3: the filter and the commands on the selected row.
    QHBoxLayout& row3 = *band(parent, outer, "row3", {10, 0, 10, 10});
    add(row3, label(parent, "Filter"), 0);
    w.search_entry = new EntryLine(QColor(theme::ACCENT), &parent);
    w.search_entry->setObjectName("search_entry");
    w.search_entry->setFixedWidth(chars(*w.search_entry, 40));
    add(row3, w.search_entry, 6);
    add(row3, button(parent, "Refresh Links", "refresh_button"), 4);
    add(row3, button(parent, "Open URL", "open_url_button"), 10);
    add(row3, button(parent, "Open Source", "open_source_button"), 4);
    add(row3, button(parent, "Copy URL", "copy_url_button"), 4);
    add(row3, button(parent, "Copy Source", "copy_source_button"), 4);
    add(row3, button(parent, "Broken Links", "broken_links_button"), 10);
    row3.addStretch(1);

    // Bands 4 and 5: the statistics and detail lines.
    QHBoxLayout& stats = *band(parent, outer, "stats", {10, 0, 10, 8});
    w.stats_label = label(parent, "Ready.");
    w.stats_label->setObjectName("stats_label");
    stats.addWidget(w.stats_label, 1);
    QHBoxLayout& detail = *band(parent, outer, "detail", {10, 0, 10, 8});
    w.detail_label = label(parent, "No link selected.");
    w.detail_label->setObjectName("detail_label");
    // Left to guess, a QLabel would render text that looks like HTML as rich text; a URL must
    // appear character for character.
    w.detail_label->setTextFormat(Qt::PlainText);
    // A long URL is cut at the window's edge instead of widening the window's layout.
    w.detail_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    w.stats_label->setTextFormat(Qt::PlainText);
    detail.addWidget(w.detail_label, 1);
}

void build_panes(QWidget& parent, WindowWidgets& w)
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
    // The bands have no stretch, so the spare height of a taller window goes to the panes.
    outer.addWidget(holder, 1);

    w.tree = new QTableView(splitter);
    w.tree->setObjectName("tree");
    // The table owns the model as its parent: setModel alone takes no ownership.
    w.model = new LinkTableModel(w.tree);
    w.tree->setModel(w.model);
    w.tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    w.tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    w.tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    w.tree->setShowGrid(false);
    w.tree->setWordWrap(false);
    w.tree->setCornerButtonEnabled(false);
    // The scroll bar counts rows, not pixels.
    w.tree->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    w.tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    w.tree->verticalHeader()->hide();
    // Lowered before the row height is set: Qt would raise a height below the style's minimum
    // section size to that minimum.
    w.tree->verticalHeader()->setMinimumSectionSize(1);
    w.tree->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    w.tree->verticalHeader()->setDefaultSectionSize(theme::TABLE_ROW_HEIGHT);
    w.tree->horizontalHeader()->setHighlightSections(false);
    w.tree->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A width sticks only to a column that exists, so the loop must follow setModel. TABLE_WIDTHS
    // needs an entry for each column.
    for (int c = 0; c < TABLE_COLUMN_COUNT; ++c)
        w.tree->setColumnWidth(c, TABLE_WIDTHS[static_cast<std::size_t>(c)]);

    auto* log_frame = new QFrame(splitter);
    log_frame->setObjectName("log_frame");
    auto* log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(0, 0, 0, 0);
    w.log_text = new LogView(QColor(theme::ACCENT), log_frame);
    w.log_text->setObjectName("log_text");
    // A long URL has no spaces to break at, so a line may also be broken inside a word.
    w.log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    w.log_text->setTabChangesFocus(true);
    w.log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The selector matches LogView too, as a subclass of QPlainTextEdit. The colours fill %1 to %4
    // in the order given.
    w.log_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; border: 0px;"
                       " selection-background-color: %3; selection-color: %4; }")
            .arg(QLatin1String(theme::BG), QLatin1String(theme::LOG_TEXT),
                 QLatin1String(theme::SELECTED_BG), QLatin1String(theme::ACCENT)));
    log_layout->addWidget(w.log_text);

    // Both panes already have the splitter as parent; adding them in this order puts the table at
    // index 0 and the log at 1, which the stretch factors below rely on. Qt also weighs a factor
    // by the pane's initial size, so 4 and 1 do not mean an exact 4:1 split.
    splitter->addWidget(w.tree);
    splitter->addWidget(log_frame);
    splitter->setStretchFactor(0, 4);
    splitter->setStretchFactor(1, 1);
    w.splitter = splitter;
}

void build_export_band(QWidget& parent)
{
    auto& outer = *static_cast<QVBoxLayout*>(parent.layout());
    QHBoxLayout& bar = *band(parent, outer, "exportbar", {10, 0, 10, 10});
    add(bar, button(parent, "Export CSV", "export_csv_button"), 4);
    add(bar, button(parent, "Export JSON", "export_json_button"), 4);
    add(bar, button(parent, "Export TXT", "export_txt_button"), 4);
    add(bar, button(parent, "Export PDF", "export_pdf_button"), 4);
    bar.addStretch(1);
}

}  // namespace

WindowWidgets build_window_layout(QWidget& root)
{
    auto* outer = new QVBoxLayout(&root);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    root.setLayout(outer);

    WindowWidgets w;
    build_settings_bands(root, w);
    build_panes(root, w);
    build_export_band(root);
    // The smallest size is fixed once here rather than by the layout on every show: some
    // platforms (offscreen among them) cannot take size hints of a window already shown.
    outer->setSizeConstraint(QLayout::SetNoConstraint);
    // Asked for after the last builder, so that all bands and both panes count. With the
    // constraint off, a longer statistics text later does not raise this minimum.
    root.setMinimumSize(outer->minimumSize());
    return w;
}

}  // namespace sitelark
