// The main window: construction, bindings, input events and the crawl commands.
#include "app/SitelarkApp.h"

#include "app/BrokenLinksWindow.h"
#include "app/DisplayText.h"
#include "app/LinkTableModel.h"
#include "app/NumberSpinBox.h"
#include "app/WindowLayout.h"
#include "catalogue/LinkGraph.h"
#include "catalogue/LinkingPages.h"
#include "crawler/SpiderEngine.h"
#include "text/Text.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sitelark {
namespace {

constexpr int LOG_PUMP_MS = 250;
// Height of the log pane in text lines when _size_panes() divides the splitter.
constexpr int LOG_LINES = 10;
// Milliseconds from the latest request to the live refresh; a further request starts the wait
// again.
constexpr int LIVE_REFRESH_MS = 1500;

// Text of `s` with blanks trimmed at both ends, as UTF-8.
std::string trimmed(const QString& s)
{
    // The result is built as a string of its own before the temporary from toStdString() is gone,
    // so it cannot refer to freed text.
    return std::string(trim_unicode_space(s.toStdString()));
}

// A seed passes when it splits as a URL whose scheme is http or https (in any case).
bool seed_has_web_scheme(const std::string& seed)
{
    // The scheme is compared with lower-case literals, so accepting "HTTP" rests on split_url()
    // giving the scheme in lower case. Text that does not split as a URL fails like a wrong
    // scheme.
    const std::optional<UrlParts> parts = split_url(seed);
    return parts && (parts->scheme == "http" || parts->scheme == "https");
}

// The title and size are set first, then the catalogue is opened.
std::shared_ptr<LinkDB> open_catalogue(QWidget& root)
{
    root.setWindowTitle(QString::fromLatin1(APP_NAME));
    root.resize(1400, 860);
    // Until the window has its log, a wait for another program's lock is told on standard error.
    return std::make_shared<LinkDB>(DB_FILE, LinkDB::Access::read_write,
                                    [](const std::string& message) {
                                        std::fprintf(stderr, "Sitelark: %s\n", message.c_str());
                                    });
}

}  // namespace

// The callbacks given to _crawl and _reader use widgets and _broken, which the body sets later, so
// neither may run before the constructor is done. In the body the widget pointers come first, then
// the broken-links window, then the bindings, and the table is loaded last.
SitelarkApp::SitelarkApp(QWidget& root_window, Dialogs& dialogs, Launcher& launcher)
    : _catalogue(open_catalogue(root_window)),
      _crawl(_catalogue, _log_queue, [this] { _closing_refresh(); }),
      root(root_window),
      db(*_catalogue),
      spider(_crawl.engine()),
      is_crawling(_crawl.running_flag()),
      _dialogs(dialogs),
      _launcher(launcher),
      _reader(_catalogue, [this](const LineCounts& counts) { _show_stats(counts); })
{
    // The listener holds its own copy of the queue pointer instead of `this`. LogQueue::push() may
    // be called from any thread, so a wait met on a background thread is reported without touching
    // a widget.
    db.set_wait_listener(
        [log = _log_queue](const std::string& message) { log->push("[db] " + message); });
    const WindowWidgets w = build_window_layout(root);
    _seed_entry = w.seed_entry;
    _follow_external_check = w.follow_external_check;
    _worker_spin = w.worker_spin;
    _depth_spin = w.depth_spin;
    browser_combo = w.browser_combo;
    browser_path_entry = w.browser_path_entry;
    _search_entry = w.search_entry;
    _stats_label = w.stats_label;
    _detail_label = w.detail_label;
    tree = w.tree;
    _model = w.model;
    log_text = w.log_text;
    // Sizes given before the splitter has its own height are scaled to it, which would shrink
    // the log below its ten lines: they are set at its first real size (see eventFilter).
    _splitter_to_size = w.splitter;
    _splitter_to_size->installEventFilter(this);
    // Must exist before a crawl can be started, since _tick() and _closing_refresh() use _broken
    // without a null test. The callbacks let that window act on this one without knowing its
    // class.
    _broken = std::make_unique<BrokenLinksWindow>(
        db, _reader, _dialogs,
        BrokenLinksHost{
            [this](const QString& url) { _open_url(url); },
            [this](const QString& url) { show_url_in_table(url); },
            [this](std::vector<std::string> urls) { start_recheck(std::move(urls)); },
            [this](std::string line) { append_log(std::move(line)); },
        });
    _bind_commands();

    // The combo box signals `activated` for a user's choice alone, so the mode of the initial
    // entry is applied by hand here.
    on_browser_mode_change();
    _log_timer = new QTimer(this);
    // A single-shot timer fires once per start(), so flushes cannot pile up behind a slow one.
    _log_timer->setSingleShot(true);
    _log_timer->setInterval(LOG_PUMP_MS);
    _bind(_log_timer, &QTimer::timeout, "log pump", [this] { _flush_log_queue(); });
    _log_timer->start();
    refresh_table(false);
}

// The crawl controller tells a crawl still running to stop without waiting for it, and the
// reader lets its reads end on their own: neither posts anything more.
SitelarkApp::~SitelarkApp() = default;

void SitelarkApp::_bind_commands()
{
    // The first item is the button's object name from the layout, the second its command. A name
    // without a button stops construction with a logic_error instead of leaving a dead button.
    const std::pair<const char*, std::function<void()>> buttons[] = {
        {"browse_button", [this] { select_browser_path(); }},
        {"start_button", [this] { start_crawl(); }},
        {"stop_button", [this] { stop_crawl(); }},
        {"load_button", [this] { refresh_table(); }},
        {"clear_button", [this] { clear_database(); }},
        {"refresh_button", [this] { refresh_table(); }},
        {"open_url_button", [this] { open_selected_link(); }},
        {"open_source_button", [this] { open_selected_source(); }},
        {"copy_url_button", [this] { copy_selected_url(); }},
        {"copy_source_button", [this] { copy_selected_source(); }},
        {"broken_links_button", [this] { open_broken_links(); }},
        {"export_csv_button", [this] { do_export_csv(); }},
        {"export_json_button", [this] { do_export_json(); }},
        {"export_txt_button", [this] { do_export_txt(); }},
        {"export_pdf_button", [this] { do_export_pdf(); }},
    };
    // The connections copy the command, because this array is gone when the function returns.
    for (const auto& [name, command] : buttons) {
        auto* button = root.findChild<QPushButton*>(QString::fromLatin1(name));
        if (!button)
            throw std::logic_error(std::string("The window has no button ") + name);
        // A failure is reported under the button's text.
        QObject::connect(button, &QPushButton::clicked, this,
                         [where = button->text().toStdString(), command] {
                             // `where` is the lambda's own string, so the pointer passed on stays
                             // valid at the click, long after the text it was made from is gone.
                             run_guarded(where.c_str(), command);
                         });
    }

    _bind(browser_combo, &QComboBox::activated, "browser mode",
          [this] { on_browser_mode_change(); });
    _search_entry->installEventFilter(this);
    tree->installEventFilter(this);
    _bind(tree, &QTableView::doubleClicked, "open link", [this] { open_selected_link(); });
    // A double click on a heading or on the empty part below the rows acts on the selection.
    _bind(tree->horizontalHeader(), &QHeaderView::sectionDoubleClicked, "open link",
          [this] { open_selected_link(); });
    // Qt delivers a table's mouse events to its viewport and its key events to the view itself,
    // hence a filter on both.
    tree->viewport()->installEventFilter(this);
    // The selection model belongs to the model the view has now: calling setModel() on the view
    // later would create another one, and this binding would no longer hear the selection.
    _bind(tree->selectionModel(), &QItemSelectionModel::selectionChanged, "selection",
          [this] { on_tree_select(); });
    auto* broken = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), &root);
    _bind(broken, &QShortcut::activated, "broken links", [this] { open_broken_links(); });
    tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view the position is in viewport coordinates, which is why the viewport maps
    // it to the screen. popup() returns at once, and the menu deletes itself when it closes.
    QObject::connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        run_guarded("context menu", [&] {
            if (QMenu* menu = row_context_menu(pos))
                menu->popup(tree->viewport()->mapToGlobal(pos));
        });
    });
    auto* find = new QShortcut(QKeySequence::Find, &root);
    _bind(find, &QShortcut::activated, "find", [this] {
        // With the old filter selected, the next typed character replaces it.
        _search_entry->setFocus(Qt::ShortcutFocusReason);
        _search_entry->selectAll();
    });
}

// Divides the splitter once, giving the log its fixed number of lines and the table the rest. For
// example, with a line spacing of 16, a frame width of 1 and a document margin of 4, the frame is
// 2 + 8 = 10 and the log 170 high; a splitter of 700 with a handle of 5 leaves 525 for the table.
void SitelarkApp::_size_panes()
{
    // Clearing the member makes this a one-time step: eventFilter() no longer matches the
    // splitter, and later sizes are the user's own.
    QSplitter* splitter = std::exchange(_splitter_to_size, nullptr);
    splitter->removeEventFilter(this);
    const int frame =
        log_text->frameWidth() * 2 + static_cast<int>(log_text->document()->documentMargin() * 2);
    const int log_height = log_text->fontMetrics().lineSpacing() * LOG_LINES + frame;
    const int table_height = splitter->height() - splitter->handleWidth() - log_height;
    // In a very low window the remainder can be negative: a splitter of 150 in the example above
    // gives -25, which becomes 1.
    splitter->setSizes({std::max(table_height, 1), log_height});
}

// Handles the events of the splitter, the search field, the table and its viewport. Returning true
// consumes an event; false lets the widget handle it as well. Commands go through run_guarded() so
// that a failure is reported under the command's name.
bool SitelarkApp::eventFilter(QObject* watched, QEvent* event)
{
    // A resize to height 0 is passed over, since nothing could be divided yet; the filter stays
    // installed for the next one.
    if (watched == _splitter_to_size && event->type() == QEvent::Resize &&
        _splitter_to_size->height() > 0) {
        _size_panes();
        return false;
    }
    if (_table_mouse_event(watched, event))
        return true;
    // At key release the field already holds the changed text; at key press it would still be the
    // old one. Text changed from code, as in show_url_in_table(), does not come through here.
    if (watched == _search_entry && event->type() == QEvent::KeyRelease) {
        run_guarded("filter", [this] { on_search_change(); });
        return false;
    }
    // Both keys are consumed to keep the view's own handling out. Its copy would put the current
    // cell's display text on the clipboard, which can be shortened, instead of the link's URL.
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

// Returns true when the event is consumed, which happens for presses and double clicks of any
// button that hit no cell. That includes the space to the right of the last column.
bool SitelarkApp::_table_mouse_event(QObject* watched, QEvent* event)
{
    if (watched != tree->viewport())
        return false;
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        return false;
    // The cast is valid because the two event types let through above are both carried by
    // QMouseEvent.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (tree->indexAt(mouse->position().toPoint()).isValid())
        return false;  // on a row: the table's own handling selects it and opens it
    // Below the rows: a press leaves the selection as it is, a double click opens it.
    if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton)
        run_guarded("open link", [this] { open_selected_link(); });
    return true;
}

// Runs its checks in order, and a failed one ends the start after telling the user. The lock is a
// local value until it is moved into the crawl, so an early return destroys it.
void SitelarkApp::start_crawl()
{
    const QString title = QString::fromLatin1(APP_NAME);
    if (is_crawling.load()) {
        _dialogs.information(&root, title, QStringLiteral("A crawl is already running."));
        return;
    }
    if (_refuse_read_only("crawled into"))
        return;
    // Taken before the stopped crawl is looked up and held while the question is open, so another
    // program using the same lock cannot start crawling between the answer and the start.
    std::optional<CrawlLock> lock = _take_crawl_lock("crawled into");
    if (!lock)
        return;
    const std::string seed = trimmed(seed_var());
    if (seed.empty()) {
        _dialogs.error(&root, QStringLiteral("Error"), QStringLiteral("Seed URL is required."));
        return;
    }
    if (!seed_has_web_scheme(seed)) {
        _dialogs.error(&root, QStringLiteral("Error"),
                       QStringLiteral("Seed URL must start with http:// or https://"));
        return;
    }
    // A stopped crawl of this seed: the seed is stored, so a new crawl would fetch nothing.
    if (const std::optional<StoppedCrawl> stopped = stopped_crawl(db);
        stopped && stopped->seed == mask_password(seed)) {
        // The typed seed is masked before the comparison because the stored one has no readable
        // password. Answering no goes on to a new crawl below with the lock still held.
        const bool yes = _dialogs.question(
            &root, QStringLiteral("Confirm"),
            QStringLiteral("The last crawl of %1 was stopped with %2 waiting to be fetched. "
                           "Continue it?")
                .arg(QString::fromStdString(stopped->seed),
                     stopped->waiting == 1 ? QStringLiteral("1 link")
                                           : QStringLiteral("%1 links").arg(stopped->waiting)));
        if (yes) {
            _resume_crawl(*stopped, std::move(*lock));
            return;
        }
    }
    // The engine gets the seed as typed; nothing shown or stored holds its password.
    append_log("[start] seed=" + mask_password(seed));

    // The number fields are read only now, after the "[start]" line.
    const std::optional<int> workers = _read_number(*_worker_spin, "Workers");
    if (!workers)
        return;
    // Read after Workers has passed, so two bad fields give one message, about Workers.
    const std::optional<int> depth = _read_number(*_depth_spin, "Max Depth");
    if (!depth)
        return;
    const CrawlOptions options{
        .workers = *workers,
        .max_depth = *depth,
        .external = follow_external_var() ? ExternalLinks::follow : ExternalLinks::ignore};
    // The crawl takes over the lock here. The callback arms the first live refresh, and from then
    // on _tick() keeps it going.
    _crawl.start(seed, options, std::move(*lock), [this] {
        update_stats();
        _schedule_live_refresh();
    });
}

// Builds an engine for a crawl recorded earlier, with the settings stored for it. A null result
// means the settings were unusable and the user has been told, so callers just return; other
// exceptions pass through.
std::shared_ptr<SpiderEngine> SitelarkApp::_continuing_engine(const std::string& seed,
                                                              const std::string& settings)
{
    try {
        return std::make_shared<SpiderEngine>(db, seed, crawl_options_from_json(settings),
                                              _crawl.log_callback());
    } catch (const SettingsError& e) {
        _dialogs.error(&root, QStringLiteral("Error"),
                       QStringLiteral("The stored settings of the last crawl cannot be used: %1.")
                           .arg(QString::fromStdString(e.what())));
    }
    return nullptr;
}

// Common start of a resumed crawl and a re-check: `begin` chooses which engine method does the
// work. The engine and the lock are handed over to the crawl controller.
void SitelarkApp::_run_engine(std::shared_ptr<SpiderEngine> engine,
                              std::function<void(SpiderEngine&)> begin, CrawlLock lock)
{
    _crawl.start_engine(std::move(engine), std::move(begin), std::move(lock), [this] {
        update_stats();
        _schedule_live_refresh();
    });
}

// Owns the lock from the call on: if no engine can be built, it is destroyed on return and the
// catalogue is free again.
void SitelarkApp::_resume_crawl(const StoppedCrawl& stopped, CrawlLock lock)
{
    std::shared_ptr<SpiderEngine> engine = _continuing_engine(stopped.seed, stopped.settings);
    if (!engine)
        return;
    append_log("[resume] seed=" + stopped.seed + " (" + std::to_string(stopped.waiting) +
               (stopped.waiting == 1 ? " link" : " links") + " waiting)");
    _run_engine(
        std::move(engine), [](SpiderEngine& e) { e.resume(); }, std::move(lock));
}

// Fetches the given links again, using the seed and settings of the newest recorded crawl. The
// URLs must be in normalized form, as normalized_urls_of() gives them.
void SitelarkApp::start_recheck(std::vector<std::string> normalized_urls)
{
    // Tested here and not left to the callers: recheck_selected() arrives after a background read,
    // during which a crawl may have been started.
    if (is_crawling.load()) {
        _dialogs.information(&root, QString::fromLatin1(APP_NAME),
                             QStringLiteral("A crawl is already running."));
        return;
    }
    if (_refuse_read_only("re-checked"))
        return;
    std::optional<CrawlLock> lock = _take_crawl_lock("re-checked");
    if (!lock)
        return;
    // Read under the lock, so a crawl by another program that takes the same lock cannot add a
    // newer record meanwhile.
    const std::optional<CrawlRecord> newest = LinkGraph(db).newest_crawl();
    if (!newest) {
        _dialogs.information(&root, QString::fromLatin1(APP_NAME),
                             QStringLiteral("The catalogue records no crawl to re-check."));
        return;
    }
    std::shared_ptr<SpiderEngine> engine = _continuing_engine(newest->seed, newest->settings);
    if (!engine)
        return;
    // The count is logged before the list is moved into the closure below; afterwards its size
    // could not be relied on.
    append_log("[recheck] " + std::to_string(normalized_urls.size()) +
               (normalized_urls.size() == 1 ? " link" : " links"));
    _run_engine(
        std::move(engine),
        [urls = std::move(normalized_urls)](SpiderEngine& e) { e.recheck(urls); },
        std::move(*lock));
}

void SitelarkApp::open_broken_links()
{
    _broken->open();
}

// _selection_present() shows the hint when nothing is selected, and its result guards the access
// to the optional.
void SitelarkApp::pages_linking_here()
{
    const std::optional<QString> url = get_selected_url();
    if (_selection_present(url, "Select a link first."))
        _broken->open_linking_here(*url);
}

// Looks up the normalized form of the selected URL before re-checking it. The first lambda reads
// through the catalogue it is given and touches no widget; the function it returns does the
// dialogs and starts the re-check. The last lambda reports a failed read.
void SitelarkApp::recheck_selected()
{
    const std::optional<QString> url = get_selected_url();
    if (!_selection_present(url, "Select a link first."))
        return;
    const std::string wanted = url->toStdString();
    _reader.read_for(
        "re-check",
        [this, wanted](const LinkDB& catalogue) {
            // std::function needs a copyable closure. Sharing the list lets copies of the closure
            // point to one vector, and lets the list be moved out although the closure's captures
            // are const. After that move the vector must not be used again.
            auto normalized =
                std::make_shared<std::vector<std::string>>(normalized_urls_of(catalogue, {wanted}));
            return std::function<void()>([this, wanted, normalized] {
                if (!normalized->empty()) {
                    start_recheck(std::move(*normalized));
                    return;
                }
                // The row the table shows is gone from the catalogue (emptied or changed by
                // another program since the table was read): there is no row to fetch into.
                append_log("[recheck] not in the catalogue: " + wanted);
                // The log line above has the whole URL; the dialog gets a bounded one, as a very
                // long URL would stretch it.
                _dialogs.information(
                    &root, QString::fromLatin1(APP_NAME),
                    QStringLiteral("%1 is no longer in the catalogue, so it cannot be "
                                   "re-checked. Refresh the table or crawl again.")
                        .arg(bounded_for_display(QString::fromStdString(wanted))));
            });
        },
        [this, wanted] {
            append_log("[recheck] failed: the catalogue could not be read for " + wanted);
            _dialogs.error(&root, QStringLiteral("Error"),
                           QStringLiteral("The catalogue could not be read: nothing was "
                                          "re-checked."));
        });
}

// Searches the rows the table holds now. A miss is tried again without the filter, and if the URL
// is still not found the filter stays cleared.
void SitelarkApp::show_url_in_table(const QString& url)
{
    int row = _model->find_url(url.toStdString());
    if (row < 0 && !_filter_text().empty()) {
        // The filter hides it: the whole catalogue is shown again.
        _search_entry->clear();
        // Clearing the field sends no key release, so the filter is not applied by itself. The
        // second search relies on the model being filled when this call returns.
        refresh_table(true);
        row = _model->find_url(url.toStdString());
    }
    if (row < 0) {
        _dialogs.information(&root, QString::fromLatin1(APP_NAME),
                             QStringLiteral("%1 is not in the table.").arg(url));
        return;
    }
    _select_row(row);
    bring_forward(root);
}

// Builds the menu without showing it; the caller pops it up. Returns null when `pos` is on no row.
QMenu* SitelarkApp::row_context_menu(const QPoint& pos)
{
    const QModelIndex index = tree->indexAt(pos);
    if (!index.isValid())
        return nullptr;
    // The entries act on the selection and not on the clicked position, so the clicked row has to
    // be selected first.
    _select_row(index.row());
    auto* menu = new QMenu(tree);
    menu->setObjectName(QStringLiteral("row_menu"));
    // The table is the menu's parent, so without this a menu would be left behind for each right
    // click until the table itself is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // An empty text stands for a separator and has no command.
    const std::pair<QString, std::function<void()>> entries[] = {
        {QStringLiteral("Open URL"), [this] { open_selected_link(); }},
        {QStringLiteral("Open Source"), [this] { open_selected_source(); }},
        {QStringLiteral("Copy URL"), [this] { copy_selected_url(); }},
        {QStringLiteral("Copy Source"), [this] { copy_selected_source(); }},
        {QString(), {}},
        {QStringLiteral("Pages Linking Here"), [this] { pages_linking_here(); }},
        {QStringLiteral("Re-check"), [this] { recheck_selected(); }},
    };
    for (const auto& [text, command] : entries) {
        if (text.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(text);
        // Label and command are copied into the closure, because `entries` is gone before the user
        // can choose one.
        QObject::connect(action, &QAction::triggered, this, [where = text.toStdString(), command] {
            run_guarded(where.c_str(), command);
        });
    }
    return menu;
}

// Returns true when the command has been refused and the user told. `command` must fit the end of
// "but not ...", as "crawled into" or "re-checked" do.
bool SitelarkApp::_refuse_read_only(const char* command)
{
    if (!db.read_only())
        return false;
    // Both values go in with one arg() call, so a path that happens to contain "%2" is not
    // mistaken for the second placeholder.
    _dialogs.warning(
        &root, QString::fromLatin1(APP_NAME),
        QStringLiteral("The catalogue %1 is read-only: it can be browsed, filtered and "
                       "exported, but not %2.")
            .arg(QString::fromStdString(db.db_path()), QLatin1String(command)));
    return true;
}

// An empty result means the lock was not obtained and a warning has been shown. The handler for a
// held lock comes first because it can name the holder; other errors show their own text.
std::optional<CrawlLock> SitelarkApp::_take_crawl_lock(const char* command)
{
    try {
        return CrawlLock(db.db_path());
    } catch (const CrawlLockHeld& e) {
        _dialogs.warning(
            &root, QString::fromLatin1(APP_NAME),
            QStringLiteral("The catalogue %1 is in use: %2 is crawling into it or clearing "
                           "it. It can be browsed, filtered and exported, but not %3 until "
                           "that is done.")
                .arg(QString::fromStdString(db.db_path()),
                     QString::fromStdString(e.holder().describe()), QLatin1String(command)));
    } catch (const Error& e) {
        _dialogs.warning(&root, QString::fromLatin1(APP_NAME),
                         QString::fromStdString(std::string(e.what()) + "."));
    }
    return std::nullopt;
}

// Reads the typed text and not value(): with "abc" in the field, value() still gives the previous
// number, which would be used unnoticed. "7.9" gives 7; an empty field gives the error and no
// number.
std::optional<int> SitelarkApp::_read_number(const NumberSpinBox& field, const char* name)
{
    const std::optional<int> number = read_whole_number(field.typed_text());
    if (!number)
        _dialogs.error(&root, QStringLiteral("Error"),
                       QStringLiteral("%1 must be a whole number.").arg(QLatin1String(name)));
    return number;
}

// Keeps one pending timer at most. A new request replaces it, so requests at 0 and 1000 ms lead to
// a single refresh at 2500 ms.
void SitelarkApp::_schedule_live_refresh()
{
    if (refresh_job) {
        // deleteLater() frees the timer when control is back in the event loop; stopping it first
        // keeps it from firing until then.
        refresh_job->stop();
        refresh_job->deleteLater();
        refresh_job = nullptr;
    }
    refresh_job = new QTimer(this);
    refresh_job->setSingleShot(true);
    // The closure needs to know which timer it belongs to, since refresh_job may point to a newer
    // one by then.
    QTimer* timer = refresh_job;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        // Cleared before _tick() runs, because that may store the next timer here.
        if (refresh_job == timer)
            refresh_job = nullptr;
        run_guarded("live refresh", [this] { _tick(); });
    });
    timer->start(LIVE_REFRESH_MS);
}

void SitelarkApp::_tick()
{
    // Reschedule first, so that a failed query does not end the live refresh.
    if (is_crawling.load())
        _schedule_live_refresh();
    // A light refresh whose catalogue query runs beside the GUI thread: at a million rows the
    // query takes longer than a tick.
    _broken->follow_crawl();
    // The result arrives later, outside the guard of the timer's call, so the callback has a guard
    // of its own. on_tree_select() comes after the rows are replaced, so that it works on the new
    // ones.
    _reader.read_live(_filter_text(), [this](std::vector<LinkRow> rows) {
        run_guarded("live refresh", [&] {
            _show_rows(std::move(rows));
            _reader.request_counts();
            on_tree_select();
        });
    });
}

// Called through the crawl controller's callback to bring the table, the counts and the
// broken-links window up to date with the catalogue.
void SitelarkApp::_closing_refresh()
{
    // At the end of a large crawl the query and the counts take a good part of a second or
    // more; the window stays responsive meanwhile.
    _reader.read_closing(_filter_text(), [this](std::optional<std::vector<LinkRow>> rows,
                                                std::optional<LineCounts> counts) {
        // Rows and counts can be missing independently; a missing one leaves what is displayed as
        // it was.
        run_guarded("table refresh", [&] {
            if (rows)
                _show_rows(std::move(*rows));
            append_log("[view] links loaded");
            if (counts)
                _show_stats(*counts);
            on_tree_select();
        });
    });
    // Runs straight after the read is requested, without waiting for its result.
    _broken->reload();
}

void SitelarkApp::stop_crawl()
{
    _crawl.stop();
    update_stats();
}

// True while the crawl thread runs or the reader still has work, so a finished crawl alone does
// not make it false.
bool SitelarkApp::background_running() const
{
    return _crawl.thread_running() || _reader.busy();
}

// The crawl controller has no access to the reader, so the reader's state is passed in for it to
// take into account.
int SitelarkApp::end_program(int status) const
{
    return _crawl.end_program(status, _reader.busy());
}

QString SitelarkApp::browser_choice() const
{
    return browser_combo->currentText();
}
QString SitelarkApp::seed_var() const
{
    return _seed_entry->text();
}
bool SitelarkApp::follow_external_var() const
{
    return _follow_external_check->isChecked();
}
// The spin box's number, which may differ from what is typed: text that is no number leaves the
// old value. A starting crawl therefore uses _read_number() instead.
int SitelarkApp::worker_var() const
{
    return _worker_spin->value();
}
// Follows the typed text no more closely than worker_var() does.
int SitelarkApp::depth_var() const
{
    return _depth_spin->value();
}
QString SitelarkApp::browser_path_var() const
{
    return browser_path_entry->text();
}
QString SitelarkApp::search_var() const
{
    return _search_entry->text();
}
QString SitelarkApp::stats_var() const
{
    return _stats_label->text();
}
QString SitelarkApp::status_detail_var() const
{
    return _detail_label->text();
}

}  // namespace sitelark
