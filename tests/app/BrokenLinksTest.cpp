// The Broken Links window, the table's context menu and the continuation of a stopped crawl,
// against sites on 127.0.0.1 crawled from the window.
#include "WindowFixture.h"

#include "app/BrokenLinksWindow.h"
#include "catalogue/History.h"
#include "support/LocalSite.h"
#include "support/QueryColumn.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

using namespace sitelark;
using namespace sitelark::test;
using namespace std::chrono_literals;

namespace {

constexpr int CRAWL_WAIT_MS = 120000;  // crawls run at a lower priority: slow on a busy machine

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A page linked from four pages (with and without fragments, one page linking to it twice),
// a missing image, a missing anchor, a redirect chain and an external link that fails. "/gone"
// answers 404 until `fixed` is set.
struct BrokenSite {
    // Set by the test while the server's handler reads it, hence atomic. Declared before `site`,
    // so it outlives the server whose handler uses it.
    std::atomic<bool> fixed{false};
    LocalSite site;

    // Gives three broken targets: "/gone", "/missing.png" (no route serves it, so the server
    // answers 404) and the external link. "/page" defines the id "intro" but not "missing", which
    // makes one missing anchor.
    BrokenSite()
    {
        site.page("/",
                  "<html><body><a href=\"/a\">a</a><a href=\"/b\">b</a><a href=\"/c\">c</a>"
                  "<a href=\"/d\">d</a><a href=\"/page#intro\">intro</a>"
                  "<a href=\"/page#missing\">missing</a><a href=\"/r1\">moved</a>"
                  "</body></html>");
        site.page("/a",
                  "<html><body><a href=\"/gone\">gone</a><img src=\"/missing.png\">"
                  "</body></html>");
        site.page("/b",
                  "<html><body><a href=\"/gone#part\">gone</a>"
                  "<a href=\"http://127.0.0.2:1/ext\">ext</a></body></html>");
        site.page("/c", "<html><body><a href=\"/gone\">gone</a></body></html>");
        site.page("/d",
                  "<html><body><a href=\"/gone\">gone</a><a href=\"/gone#x\">x</a>"
                  "</body></html>");
        site.page("/page", "<html><body><h1 id=\"intro\">Intro</h1></body></html>");
        // Two hops that the window shows as one row, from "/r1" to "/final".
        site.redirect("/r1", "/r2");
        site.redirect("/r2", "/final");
        site.page("/final", "<html><body>here</body></html>");
        // Set on the server directly because the status is worked out per request. The body stays
        // the same, so a re-check sees a change of status alone.
        site.server().Get("/gone", [this](const httplib::Request&, httplib::Response& res) {
            res.status = fixed.load() ? 200 : 404;
            res.set_content("<html><body>gone</body></html>", "text/html");
        });
        site.start();
    }
    QString url(const char* path) const { return q(site.url(path)); }
};

void crawl(Window& w, const QString& seed, bool follow_external)
{
    // Counted before the click, so a test can crawl several times in one window and still wait for
    // its own new line.
    const int done = int(w.log().count(QStringLiteral("[done] crawl finished")));
    w.find<QLineEdit>("seed_entry")->setText(seed);
    w.find<QCheckBox>("follow_external_check")->setChecked(follow_external);
    w.find<QPushButton>("start_button")->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(w.log().count(QStringLiteral("[done] crawl finished"))), done + 1,
                              CRAWL_WAIT_MS);
    // The log line can come while background work is still running; callers may start the next job
    // once this wait ends.
    QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), CRAWL_WAIT_MS);
}

// The window's rows of `model`, each its texts.
QList<QStringList> rows_of(const TextTableModel& model)
{
    // Goes up to shown(), not total(), so rows the filter hides are left out and the order is the
    // one on screen.
    QList<QStringList> rows;
    for (int r = 0; r < model.shown(); ++r)
        rows.append(model.row_at(r).cells);
    return rows;
}

// Rows move when a list is sorted or filtered, so tests name a row by its key. find_key gives -1
// for a key that is not shown, and the check then returns before anything is selected.
void select_key(QTableView* view, const TextTableModel& model, const QString& key)
{
    const int row = model.find_key(key);
    QVERIFY2(row >= 0, qPrintable(key));
    view->selectRow(row);
}

// The window reads the catalogue in the background; call this before comparing lists, or they may
// still hold the earlier state.
void wait_loaded(BrokenLinksWindow& b)
{
    QTRY_VERIFY_WITH_TIMEOUT(!b.loading(), 30000);
}

// The texts of `column` in the rows `model` shows, in their order.
QStringList column_of(const TextTableModel& model, int column)
{
    QStringList texts;
    for (int r = 0; r < model.shown(); ++r)
        texts.append(model.row_at(r).cells.at(column));
    return texts;
}

void click_heading(QTableView* view, int column)
{
    // The click goes to the header's viewport, the widget that receives its mouse events. Five
    // pixels in from the section's left edge keeps it off the border, where a press would resize
    // the column instead of sorting.
    QHeaderView* header = view->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
}

void trigger(QMenu* menu, const char* text)
{
    // Compares the whole label. A label that matches nothing triggers nothing and raises no error,
    // so the caller has to check the action's effect.
    for (QAction* a : menu->actions()) {
        if (a->text() == QLatin1String(text))
            a->trigger();
    }
}

}  // namespace

// Drives the main window and the Broken Links window through their widgets, found by object name.
// Qt Test runs the private slots one after another, with init before and cleanup after each test.
// Crawls, catalogue reads and log lines arrive through the event loop, which is why results are
// awaited with QTRY macros. Dialogs are announced with expect before the click that opens them.
class BrokenLinksTest : public QObject {
    Q_OBJECT

private slots:
    // Sites and windows are locals of the test functions, so they are destroyed before cleanup
    // leaves the folder.
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void groups_hold_what_the_site_has()
    {
        BrokenSite s;
        Window w;
        // External links are followed here, because the third broken target is the external one
        // and has to be tried to count.
        crawl(w, s.url("/"), true);
        // A 404 is an answer (OK under the table's counts) and still broken.
        QTRY_VERIFY(w.app.stats_var().endsWith(QStringLiteral(" | Broken: 3")));

        w.root.show();
        w.root.activateWindow();
        // Qt delivers a shortcut to the active window, so the keys below would be lost without
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&w.root));
        QTest::keySequence(&w.root, QKeySequence(Qt::CTRL | Qt::Key_B));
        BrokenLinksWindow& b = w.app.broken_links_window();
        QVERIFY(b.isVisible());
        QCOMPARE(b.windowTitle(), QStringLiteral("Broken Links"));
        wait_loaded(b);

        const TextTableModel& broken = b.group_model(BrokenGroup::broken);
        QCOMPARE(broken.total(), 3);
        // Internal targets come first, then by URL. The last column counts pages, not links:
        // "/gone" has five links, but "/d" holds two of them, which gives 4.
        QCOMPARE(rows_of(broken).mid(0, 2),
                 (QList<QStringList>{
                     {s.url("/gone"), "404 Not Found", "internal", "4"},
                     {s.url("/missing.png"), "404 Not Found", "internal", "1"},
                 }));
        // The failure's text depends on the system's network errors, so it is checked for being
        // there, not for its words.
        const QStringList external = broken.row_at(2).cells;
        QCOMPARE(external.at(0), QStringLiteral("http://127.0.0.2:1/ext"));
        QVERIFY(!external.at(1).isEmpty());
        QCOMPARE(external.mid(2), (QStringList{"external", "1"}));
        // The cells are the target, the fragment and the number of linking pages. The link to
        // "#intro" finds its id and so gives no row.
        QCOMPARE(rows_of(b.group_model(BrokenGroup::anchors)),
                 (QList<QStringList>{{s.url("/page"), "missing", "1"}}));
        QCOMPARE(b.group_heading(BrokenGroup::broken), QStringLiteral("Broken Links (3)"));
        QCOMPARE(b.group_heading(BrokenGroup::anchors), QStringLiteral("Missing Anchors (1)"));
        // Redirects only when asked for.
        QCOMPARE(b.group_heading(BrokenGroup::redirects), QString());
        b.findChild<QCheckBox*>(QStringLiteral("show_redirects_check"))->setChecked(true);
        // One row for the chain: first status 302, the address where it ended and that page's 200.
        // "/r2" has no row of its own, as no page links to it.
        QCOMPARE(b.group_heading(BrokenGroup::redirects), QStringLiteral("Redirects (1)"));
        QCOMPARE(rows_of(b.group_model(BrokenGroup::redirects)),
                 (QList<QStringList>{{s.url("/r1"), "302", s.url("/final"), "200"}}));

        // A target's linking pages: each page once, with its links' kinds, fragments and count.
        select_key(b.group_view(BrokenGroup::broken), broken, s.url("/gone"));
        // Selecting a target starts a read of its linking pages, so the count is awaited before
        // the rows are compared.
        QTRY_COMPARE(b.linking_model().shown(), 4);
        wait_loaded(b);
        // "/d" links once without a fragment and once with "#x": the count is 2, and the empty
        // fragment is left out of the text.
        QCOMPARE(rows_of(b.linking_model()), (QList<QStringList>{
                                                 {s.url("/a"), "anchor", "", "1"},
                                                 {s.url("/b"), "anchor", "part", "1"},
                                                 {s.url("/c"), "anchor", "", "1"},
                                                 {s.url("/d"), "anchor", "x", "2"},
                                             }));
        // A missing anchor's linking pages are those naming it.
        b.tabs()->setCurrentWidget(b.group_view(BrokenGroup::anchors));
        select_key(b.group_view(BrokenGroup::anchors), b.group_model(BrokenGroup::anchors),
                   s.url("/page"));
        // "/" links to "/page" twice, but just the link with "#missing" counts for this anchor,
        // hence 1.
        QTRY_COMPARE(rows_of(b.linking_model()),
                     (QList<QStringList>{{s.url("/"), "anchor", "missing", "1"}}));

        // The filter narrows every group and says so in the headings.
        b.findChild<QLineEdit*>(QStringLiteral("broken_filter_entry"))
            ->setText(QStringLiteral(" MISSING "));
        // The text was typed with blanks around it and in capitals, so this also proves that the
        // filter trims it and ignores case.
        QCOMPARE(rows_of(broken),
                 (QList<QStringList>{{s.url("/missing.png"), "404 Not Found", "internal", "1"}}));
        QCOMPARE(b.group_heading(BrokenGroup::broken), QStringLiteral("Broken Links (1 of 3)"));
        // The anchor's target "/page" does not contain the text; its fragment "missing" does, so
        // the filter looks at that column too.
        QCOMPARE(b.group_model(BrokenGroup::anchors).shown(), 1);
        QCOMPARE(b.group_model(BrokenGroup::redirects).shown(), 0);
        // The filter hides "/gone", which select_key has to find below.
        b.findChild<QLineEdit*>(QStringLiteral("broken_filter_entry"))->clear();

        // Open, copy and show a linking page.
        b.tabs()->setCurrentWidget(b.group_view(BrokenGroup::broken));
        select_key(b.group_view(BrokenGroup::broken), broken, s.url("/gone"));
        QTRY_COMPARE(b.linking_model().shown(), 4);
        // The pages are in URL order, "/a" to "/d", so row 3 is "/d".
        const QModelIndex d = b.linking_model().index(3, 0);
        b.linking_view()->selectRow(3);
        // The signal is sent directly, which spares the test a simulated double click and its
        // timing.
        emit b.linking_view()->doubleClicked(d);
        QCOMPARE(w.launcher.launches.back().arguments, QStringList{s.url("/d")});
        b.findChild<QPushButton*>(QStringLiteral("copy_page_button"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), s.url("/d"));
        b.findChild<QPushButton*>(QStringLiteral("copy_target_button"))->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), s.url("/gone"));
        // "final" hides "/d" in the main table, so the button below can select that row just by
        // clearing the search first.
        w.find<QLineEdit>("search_entry")->setText(QStringLiteral("final"));
        w.app.refresh_table(true);
        b.findChild<QPushButton*>(QStringLiteral("show_in_table_button"))->click();
        QCOMPARE(w.app.get_selected_url(), std::optional<QString>(s.url("/d")));
        QCOMPARE(w.app.search_var(), QString());
        QTRY_VERIFY(w.log().contains(QStringLiteral("[copy] page -> clipboard\n")));
        QVERIFY(w.dialogs.all_shown());
    }

    // Re-checks one selected target, then the whole list, and uses the server's hit counts to
    // prove which addresses were fetched.
    void recheck_records_what_changed()
    {
        BrokenSite s;
        Window w;
        crawl(w, s.url("/"), true);
        w.app.open_broken_links();
        BrokenLinksWindow& b = w.app.broken_links_window();
        wait_loaded(b);
        QCOMPARE(b.group_model(BrokenGroup::broken).total(), 3);

        // From here "/gone" answers 200. The image's hits are noted as a baseline before the first
        // re-check.
        s.fixed = true;
        const std::size_t image_hits = s.site.hits("/missing.png");
        select_key(b.group_view(BrokenGroup::broken), b.group_model(BrokenGroup::broken),
                   s.url("/gone"));
        b.findChild<QPushButton*>(QStringLiteral("recheck_button"))->click();
        QTRY_VERIFY(w.log().contains(QStringLiteral("[recheck] 1 link\n")));
        // The count is 2 because the first crawl already logged one such line.
        QTRY_COMPARE_WITH_TIMEOUT(int(w.log().count(QStringLiteral("[done] crawl finished"))), 2,
                                  CRAWL_WAIT_MS);
        // The fixed target leaves the list; the other broken ones were not fetched again.
        QTRY_COMPARE_WITH_TIMEOUT(b.group_model(BrokenGroup::broken).total(), 2, 30000);
        QCOMPARE(b.group_model(BrokenGroup::broken).find_key(s.url("/gone")), -1);
        // The image is broken as well but was not selected, so its hit count must stay at the
        // baseline.
        QCOMPARE(s.site.hits("/missing.png"), image_hits);
        QCOMPARE(b.group_heading(BrokenGroup::changes),
                 QStringLiteral("Changed by the re-check (1)"));
        // The cells are the URL, the title of the list it falls in, and the verdicts before and
        // after.
        QCOMPARE(rows_of(b.group_model(BrokenGroup::changes)),
                 (QList<QStringList>{{s.url("/gone"), "Fixed", "404 Not Found", "200"}}));
        QTRY_VERIFY(w.app.stats_var().endsWith(QStringLiteral(" | Broken: 2")));

        // "Re-check" with nothing selected fetches every broken target again.
        b.group_view(BrokenGroup::broken)->clearSelection();
        b.findChild<QPushButton*>(QStringLiteral("recheck_button"))->click();
        // Two links are left: the missing image and the external one. "/gone" is no longer broken,
        // so it is not among them.
        QTRY_VERIFY(w.log().contains(QStringLiteral("[recheck] 2 links\n")));
        QTRY_COMPARE_WITH_TIMEOUT(int(w.log().count(QStringLiteral("[done] crawl finished"))), 3,
                                  CRAWL_WAIT_MS);
        // Exactly one more request than the baseline: the first re-check made none and the second
        // made one.
        QTRY_COMPARE(s.site.hits("/missing.png"), image_hits + 1);
        // Lets the crawl end before the window and the site are destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), CRAWL_WAIT_MS);
    }

    // Saves the report from the window and from the command-line checker in the five formats and
    // compares the files byte for byte.
    void saved_reports_equal_the_checkers()
    {
        BrokenSite s;
        Window w;
        crawl(w, s.url("/"), true);
        w.app.open_broken_links();
        BrokenLinksWindow& b = w.app.broken_links_window();
        wait_loaded(b);
        for (const char* ext : {"html", "md", "csv", "json", "xml"}) {
            const QString saved = QStringLiteral("saved.%1").arg(QLatin1String(ext));
            const QString expected = QStringLiteral("checker.%1").arg(QLatin1String(ext));
            // Announced before the click, since the dialog opens while the click is being handled.
            w.dialogs.expect(Kind::save_file, saved);
            b.findChild<QPushButton*>(QStringLiteral("save_report_button"))->click();
            QTRY_VERIFY(w.log().contains(QStringLiteral("[report] %1\n").arg(saved)));
            QProcess checker;
            // The checker reads the same catalogue the window has just filled, so both reports
            // describe one crawl.
            checker.start(QStringLiteral(SITELARK_CHECK),
                          {"--report-only", "--db", "sitelark.db", "--report", expected, "-q"});
            // The exit code is not compared: the catalogue holds broken links, and these fail a
            // check by default.
            QVERIFY(checker.waitForFinished(60000));
            QVERIFY(QFile::exists(expected));
            QFile a(saved), e(expected);
            QVERIFY(a.open(QIODevice::ReadOnly) && e.open(QIODevice::ReadOnly));
            const QByteArray got = a.readAll();
            // Without this, two reports that both lacked the links would still pass as equal.
            QVERIFY(got.contains(s.url("/gone").toUtf8()));
            QCOMPARE(got, e.readAll());
        }
        // A name that chooses no format, and the catalogue itself, are refused.
        for (const char* name : {"report.txt", "sitelark.db"}) {
            // Two dialogs a turn: the save dialog gives the name, then an error box refuses it.
            // Saving to "sitelark.db" would replace the catalogue that the window is reading.
            w.dialogs.expect(Kind::save_file, QString::fromLatin1(name));
            w.dialogs.expect(Kind::error);
            b.findChild<QPushButton*>(QStringLiteral("save_report_button"))->click();
        }
        QVERIFY(w.dialogs.all_shown());
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Report Error"));
    }

    void context_menu_acts_on_the_clicked_row()
    {
        write_catalogue();
        Window w;
        w.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        // Another row is selected first, so the check below proves that opening the menu moves the
        // selection to the clicked row 2.
        w.select(0);
        // visualRect gives viewport coordinates, the same that row_context_menu is given for the
        // empty area further down.
        const QRect cell = w.app.tree->visualRect(w.model().index(2, 1));
        // The menu is handed back without being run, so the test can trigger its actions without a
        // popup waiting for input. The test deletes it at the end.
        QMenu* menu = w.app.row_context_menu(cell.center());
        QVERIFY(menu);
        QStringList texts;
        for (const QAction* a : menu->actions()) {
            if (!a->isSeparator())
                texts.append(a->text());
        }
        QCOMPARE(texts, (QStringList{"Open URL", "Open Source", "Copy URL", "Copy Source",
                                     "Pages Linking Here", "Re-check"}));
        QCOMPARE(w.selected_rows(), QList<int>{2});
        trigger(menu, "Copy URL");
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("https://example.test/café"));
        trigger(menu, "Open Source");
        // The page the link was found on is opened, not the clicked URL.
        QCOMPARE(w.launcher.launches.back().arguments,
                 QStringList{QStringLiteral("https://example.test/")});
        // Pages Linking Here: the window narrowed to that URL, broken or not.
        trigger(menu, "Pages Linking Here");
        BrokenLinksWindow& b = w.app.broken_links_window();
        QVERIFY(b.isVisible());
        QCOMPARE(b.linking_target(), QStringLiteral("https://example.test/café"));
        QCOMPARE(b.findChild<QLineEdit*>(QStringLiteral("broken_filter_entry"))->text(),
                 QStringLiteral("https://example.test/café"));
        // The one page that links to the target, with a plain link: no fragment and a count of 1.
        QTRY_COMPARE(rows_of(b.linking_model()),
                     (QList<QStringList>{{"https://example.test/", "anchor", "", "1"}}));
        // The linking pages, not the one row above them, take most of the height.
        const auto* linking = b.findChild<QTableView*>(QStringLiteral("linking_pages_view"));
        const auto* groups = b.findChild<QTabWidget*>(QStringLiteral("broken_groups"));
        QVERIFY(linking->height() > 2 * groups->height());
        wait_loaded(b);
        // The row's visit failed without a status, so the failure's own text stands where "404 Not
        // Found" would.
        QCOMPARE(rows_of(b.group_model(BrokenGroup::broken)),
                 (QList<QStringList>{{"https://example.test/café", "timed out", "internal", "1"}}));
        // No menu on the empty part of the table.
        QVERIFY(!w.app.row_context_menu(QPoint(5, w.app.tree->viewport()->height() - 2)));
        delete menu;
    }

    void recheck_from_the_menu_says_why_nothing_is_fetched()
    {
        write_catalogue();
        Window w;
        w.root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.root));
        // Gone from the catalogue behind the table's back (another program emptied it).
        exec_sql(DB_FILE, "DELETE FROM links WHERE url = 'https://example.test/café'");
        // The table has not been refreshed since the delete, so row 2 can still be clicked. Row 1
        // is still stored, but write_catalogue records no crawl. An empty `log` means that the
        // case checks the box alone.
        const struct {
            int row;
            QString box;
            QString log;
        } cases[] = {
            {2,
             "https://example.test/café is no longer in the catalogue, so it cannot be "
             "re-checked. Refresh the table or crawl again.",
             "[recheck] not in the catalogue: https://example.test/café\n"},
            // Still there, but no crawl recorded whose settings a re-check could take.
            {1, "The catalogue records no crawl to re-check.", {}},
        };
        for (const auto& c : cases) {
            const QRect cell = w.app.tree->visualRect(w.model().index(c.row, 1));
            QMenu* menu = w.app.row_context_menu(cell.center());
            QVERIFY(menu);
            // Queued before the action, so that the box is answered whenever it opens.
            w.dialogs.expect(Kind::information);
            trigger(menu, "Re-check");
            delete menu;
            // Waits, because the box need not be open by the time trigger returns.
            QTRY_VERIFY(w.dialogs.all_shown());
            QCOMPARE(w.dialogs.shown().back().text, c.box);
            if (!c.log.isEmpty())
                QTRY_VERIFY(w.log().contains(c.log));
        }
        // This is how the line of a re-check that starts would begin, so its absence shows that
        // neither case began one.
        QVERIFY(!w.log().contains(QStringLiteral("[recheck] 1 link")));
    }

    void lists_sort_by_a_click_on_their_heading()
    {
        // Broken targets linked from 10, 9, 2 and 1 pages (counts whose texts sort otherwise),
        // "/p2" linking to "/two" twice.
        LocalSite site;
        // The index alone links to "/one", which gives that target its count of 1.
        std::string index = "<html><body><a href=\"/one\">one</a>";
        // "/ten" is linked from p1 to p10, "/nine" from p1 to p9 and "/two" from p1 and p2. Sorted
        // as text these counts would run 1, 10, 2, 9, so a comparison of texts would fail the
        // test.
        for (int i = 1; i <= 10; ++i) {
            const std::string n = std::to_string(i);
            index += "<a href=\"/p" + n + "\">p</a>";
            std::string page = "<html><body><a href=\"/ten\">t</a>";
            if (i <= 9)
                page += "<a href=\"/nine\">n</a>";
            if (i <= 2)
                page += "<a href=\"/two\">t</a>";
            if (i == 2)
                page += "<a href=\"/two#again\">t</a>";
            site.page("/p" + n, page + "</body></html>");
        }
        site.page("/", index + "</body></html>");
        // Four different statuses, so sorting by the status column has just one right order.
        site.page("/ten", "gone", "text/html", 404);
        site.page("/nine", "failed", "text/html", 500);
        site.page("/two", "gone", "text/html", 410);
        site.page("/one", "unavailable", "text/html", 503);
        site.start();
        const auto url = [&](const char* path) { return q(site.url(path)); };

        Window w;
        crawl(w, url("/"), false);
        w.app.open_broken_links();
        BrokenLinksWindow& b = w.app.broken_links_window();
        wait_loaded(b);
        QTableView* view = b.group_view(BrokenGroup::broken);
        const TextTableModel& broken = b.group_model(BrokenGroup::broken);
        const QStringList as_read = column_of(broken, 0);
        // Without a sort the targets stand by URL: nine, one, ten, two.
        QCOMPARE(as_read, (QStringList{url("/nine"), url("/one"), url("/ten"), url("/two")}));
        select_key(view, broken, url("/two"));

        // Each click on a heading, and the targets (or their column's texts) it shows; a count
        // sorts from the most at the first click.
        const struct {
            // The clicks build on one another, so their order matters. Column 3 goes from most to
            // least, then least to most, and a third click restores the order as read. Column 1
            // starts upwards: 404, 410, 500, 503, which is ten, two, nine, one. Column 0 upwards
            // equals the order as read.
            int column;
            // The column whose texts are compared: the counts themselves, or column 0 where the
            // targets show the order.
            int compared;
            QStringList texts;
        } clicks[] = {
            {3, 3, {"10", "9", "2", "1"}},
            {3, 3, {"1", "2", "9", "10"}},
            {3, 0, as_read},
            {1, 0, {url("/ten"), url("/two"), url("/nine"), url("/one")}},
            {1, 0, {url("/one"), url("/nine"), url("/two"), url("/ten")}},
            {0, 0, as_read},
        };
        for (const auto& c : clicks) {
            click_heading(view, c.column);
            QCOMPARE(column_of(broken, c.compared), c.texts);
            // The selection stays on its target.
            QCOMPARE(view->selectionModel()->selectedRows().size(), 1);
            // The selected row number changes with the sort, so the key is what proves that the
            // selection followed "/two".
            QCOMPARE(broken.row_at(view->selectionModel()->selectedRows().at(0).row()).key,
                     url("/two"));
        }
        QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), 0);

        // A new read of the catalogue keeps the order chosen.
        click_heading(view, 3);
        // The last sort was on column 0, so the click above was a first one on column 3 and put
        // the most first. reload must not bring back the order by URL.
        b.reload();
        wait_loaded(b);
        QCOMPARE(column_of(broken, 3), (QStringList{"10", "9", "2", "1"}));

        // The linking pages sort by their count of links too.
        QTRY_COMPARE(b.linking_model().shown(), 2);
        const QStringList pages_read = column_of(b.linking_model(), 0);
        // "/two" is still selected after the reload, so its two linking pages are listed, by URL
        // at first.
        QCOMPARE(pages_read, (QStringList{url("/p1"), url("/p2")}));
        click_heading(b.linking_view(), 3);
        // "/p2" links to "/two" and to "/two#again", which counts 2 against the 1 of "/p1", so the
        // first click puts it on top.
        QCOMPARE(column_of(b.linking_model(), 0), (QStringList{url("/p2"), url("/p1")}));
        QCOMPARE(column_of(b.linking_model(), 3), (QStringList{"2", "1"}));
    }

    void a_long_list_sorts_beside_the_gui_thread()
    {
        // Pages whose counts of links are a permutation of 0..n-1 ("10" sorts after "9").
        const auto pages = [](int n, int step) {
            // `step` must share no factor with `n`, or numbers would repeat. With n = 5 and step =
            // 3 the counts are 0, 3, 1, 4, 2.
            std::vector<TextTableModel::Row> rows;
            for (int i = 0; i < n; ++i) {
                const QString page = QStringLiteral("http://h/p%1").arg(i);
                rows.push_back({{page, QString::number(i * step % n)}, page, {}});
            }
            return rows;
        };
        // Turns the texts back into numbers, so the order can be compared with the plain sequence
        // from `counting`.
        const auto numbers = [](const TextTableModel& model) {
            QList<int> all;
            for (const QString& text : column_of(model, 1))
                all.append(text.toInt());
            return all;
        };
        // counting(3, true) is 0, 1, 2 and counting(3, false) is 2, 1, 0.
        const auto counting = [](int n, bool up) {
            QList<int> all;
            for (int i = 0; i < n; ++i)
                all.append(up ? i : n - 1 - i);
            return all;
        };
        // Longer than the model's limit for sorting on the spot, so the sorts below run in the
        // background.
        const int n = static_cast<int>(TextTableModel::SORT_BESIDE_ROWS) + 1000;  // prime to 7919
        TextTableModel model({QStringLiteral("Page"), QStringLiteral("Links")});
        // Stays attached for the whole test and checks the model's signals and indexes at its
        // changes, such as a sort or new rows.
        QAbstractItemModelTester tester(&model);
        model.set_rows(pages(n, 7919));
        // A selection without a view: it follows its row just if the model updates persistent
        // indexes when it reorders.
        QItemSelectionModel selection(&model);
        const QString chosen = QStringLiteral("http://h/p5");
        selection.select(model.index(5, 0),
                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);

        // The click returns at once, the rows as they were until the order is ready.
        model.sort(1, Qt::AscendingOrder);
        // Must be checked before the event loop runs again, as the sort may be finished after
        // that.
        QVERIFY(model.sorting());
        QCOMPARE(model.row_at(5).key, chosen);
        QTRY_VERIFY(!model.sorting());
        QCOMPARE(numbers(model), counting(n, true));
        // The selection follows its row.
        QCOMPARE(selection.selectedRows().size(), 1);
        QCOMPARE(model.row_at(selection.selectedRows().at(0).row()).key, chosen);

        // New rows that come while a sort runs are sorted in their turn; the order of the rows
        // they replaced is dropped.
        model.sort(1, Qt::DescendingOrder);
        // Ten rows more than before, so an order meant for the old rows could not pass for the new
        // one.
        const int m = n + 10;  // prime to 7919 too
        model.set_rows(pages(m, 7919));
        // set_rows keeps the chosen column and direction and starts a new sort with them.
        QVERIFY(model.sorting());
        QTRY_VERIFY(!model.sorting());
        // Descending over the new rows: from m - 1 down to 0.
        QCOMPARE(numbers(model), counting(m, false));
        // Back to the order they came in: at once.
        model.sort(-1);
        // Column -1 is Qt's way to ask for no sorting; the order of arrival needs no background
        // work.
        QVERIFY(!model.sorting());
        QCOMPARE(model.row_at(0).key, QStringLiteral("http://h/p0"));

        // A list gone before its sort ends: the order goes nowhere.
        auto gone = std::make_unique<TextTableModel>(QStringList{QStringLiteral("Page")});
        gone->set_rows(pages(n, 1));
        gone->sort(0, Qt::DescendingOrder);
        // Makes sure that a sort is really under way when the model is destroyed.
        QVERIFY(gone->sorting());
        gone.reset();
        // Keeps the event loop running for a while, so a result that comes late is delivered
        // during this test and would show up here.
        QTest::qWait(100);
    }

    void continues_a_stopped_crawl_when_asked()
    {
        // One worker; "/hold" answers once released, so the crawl can be stopped with rows
        // queued behind it.
        std::mutex mutex;
        // These locals stand before `site`, so they outlive the server whose handler uses them by
        // reference.
        std::condition_variable cv;
        bool released = false;
        LocalSite site;
        std::string index = "<html><body><a href=\"/hold\">hold</a>";
        for (int i = 0; i < 10; ++i)
            index += "<a href=\"/p" + std::to_string(i) + "\">p</a>";
        site.page("/", index + "</body></html>");
        for (int i = 0; i < 10; ++i)
            site.page("/p" + std::to_string(i), "<html><body>p</body></html>");
        site.server().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex);
            // The limit of two seconds keeps the server's thread from hanging if the test fails
            // before it releases the page. The predicate also covers a release that came before
            // the wait.
            cv.wait_for(lock, 2s, [&] { return released; });
            res.set_content("<html></html>", "text/html");
        });
        site.start();
        const QString seed = q(site.url("/"));

        Window w;
        // "/hold" is the first link on the index, so the single worker is stuck there while p0 to
        // p9 wait behind it.
        w.find<QSpinBox>("worker_spin")->setValue(1);
        w.find<QLineEdit>("seed_entry")->setText(seed);
        w.find<QPushButton>("start_button")->click();
        // Stop is clicked once the request has reached the server, so the crawl is stopped in the
        // middle of that page.
        QTRY_VERIFY_WITH_TIMEOUT(site.hits("/hold") == 1, CRAWL_WAIT_MS);
        w.find<QPushButton>("stop_button")->click();
        {
            std::lock_guard lock(mutex);
            // Set under the mutex, so the handler cannot miss it between testing the flag and
            // going to sleep.
            released = true;
        }
        cv.notify_all();
        QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), CRAWL_WAIT_MS);
        // Shows that the crawl ended with the queue untouched, which the rest of the test depends
        // on.
        QCOMPARE(site.hits("/p0"), std::size_t{0});

        // The same seed: asked, and continued with the stored settings.
        w.find<QSpinBox>("worker_spin")->setValue(3);
        // The last argument is the answer the question gets: true agrees to continue.
        w.dialogs.expect(Kind::question, {}, true);
        w.find<QPushButton>("start_button")->click();
        QVERIFY(w.dialogs.all_shown());
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Confirm"));
        // Ten pages that were not reached, plus "/hold", whose fetch was cut short and which is
        // therefore still waiting.
        QVERIFY(w.dialogs.shown().back().text.contains(QStringLiteral("11 links waiting")));
        QTRY_VERIFY(
            w.log().contains(QStringLiteral("[resume] seed=%1 (11 links waiting)\n").arg(seed)));
        // The stopped crawl logged this line as well, so the continued one brings the count to 2.
        QTRY_COMPARE_WITH_TIMEOUT(int(w.log().count(QStringLiteral("[done] crawl finished"))), 2,
                                  CRAWL_WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), CRAWL_WAIT_MS);
        // Nothing fetched twice but the page the stop cut short.
        QCOMPARE(site.hits("/"), std::size_t{1});
        for (int i = 0; i < 10; ++i)
            QCOMPARE(site.hits("/p" + std::to_string(i)), std::size_t{1});
        // The seed, "/hold" and the ten pages make 12.
        QTRY_VERIFY(w.app.stats_var().contains(QStringLiteral("| Visited: 12 |")));

        // Finished now: Start Crawl asks nothing and, the seed being stored, fetches nothing.
        const std::size_t hits = site.total_hits();
        w.find<QPushButton>("start_button")->click();
        QTRY_COMPARE_WITH_TIMEOUT(int(w.log().count(QStringLiteral("[done] crawl finished"))), 3,
                                  CRAWL_WAIT_MS);
        // The third run finished without a single request to the site.
        QCOMPARE(site.total_hits(), hits);
        QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), CRAWL_WAIT_MS);
    }

    void asks_only_for_the_stopped_crawls_seed()
    {
        LocalSite site;
        site.page("/", "<html><body><a href=\"/next\">next</a></body></html>");
        site.start();
        // The recorded crawl belongs to "/", while the window is started on "/other" below.
        const std::string seed = site.url("/");
        // A crawl that was stopped with one row queued.
        record_crawl_left_with_one_link_queued(site, seed, "stopped");
        Window w;
        // Another seed: no question.
        crawl(w, q(site.url("/other")), false);
        // A queue left by one seed must not raise the question for another, even on the same host.
        QVERIFY(w.dialogs.shown().empty());
    }

    void no_keeps_the_crawl_that_fetches_nothing()
    {
        LocalSite site;
        site.page("/", "<html><body><a href=\"/next\">next</a></body></html>");
        site.start();
        const std::string seed = site.url("/");
        // No outcome: its process died.
        record_crawl_left_with_one_link_queued(site, seed, std::nullopt);
        Window w;
        // The question is answered with no, so a plain crawl starts instead of continuing.
        w.dialogs.expect(Kind::question, {}, false);
        crawl(w, q(seed), false);
        QVERIFY(w.dialogs.all_shown());
        QVERIFY(w.dialogs.shown().back().text.contains(QStringLiteral("1 link waiting")));
        // The log has "[start]" where an agreed continuation has "[resume]".
        QVERIFY(w.log().contains(QStringLiteral("[start] seed=%1\n").arg(q(seed))));
        // The seed is already stored as visited, so the new crawl has nothing to fetch, and the
        // queued "/next" is left alone.
        QCOMPARE(site.total_hits(), std::size_t{0});
    }

private:
    /// Records in the catalogue a crawl of `seed` that visited it and left its one link queued,
    /// ended with `outcome`, or without one (its process died).
    static void record_crawl_left_with_one_link_queued(const LocalSite& site,
                                                       const std::string& seed,
                                                       std::optional<std::string> outcome)
    {
        // The database is a local here, so it is closed again before the test opens its window.
        LinkDB db(DB_FILE);
        History history(db);
        const std::int64_t id = history.begin_crawl({"crawl", std::nullopt, seed, "{}"});
        db.insert_link(seed, seed, "seed", seed, site.netloc(), "http", "/", "", "", "seed", true,
                       0);
        // Marks the seed as visited with 200. The link queued after it gets no visit, so it is the
        // one still waiting.
        db.update_visit(seed, true, 200, "text/html");
        db.insert_link_queued({.url = site.url("/next"),
                               .normalized_url = site.url("/next"),
                               .source_url = seed,
                               .root_url = seed,
                               .domain = site.netloc(),
                               .scheme = "http",
                               .path = "/next",
                               .link_type = "anchor",
                               .is_internal = true,
                               .depth = 1});
        // Without end_crawl the record stays open, just as a process that dies in mid-crawl leaves
        // it.
        if (outcome)
            history.end_crawl(id, *outcome, "", 1, db.counts());
    }

    WorkingFolder _folder;
};

// Provides main with the application object that the widgets need. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(BrokenLinksTest)
#include "BrokenLinksTest.moc"
