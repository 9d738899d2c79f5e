// Crawls started from the window against a site on 127.0.0.1: the log lines, the live refresh,
// the checks before a crawl, Stop, and closing the window while a crawl runs.
#include "WindowFixture.h"

#include "app/NumberSpinBox.h"
#include "crawler/SpiderEngine.h"
#include "crawler/ThreadPriority.h"
#include "support/LocalSite.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

using namespace sitelark;
using namespace sitelark::test;
using namespace std::chrono_literals;

namespace {

constexpr int CRAWL_WAIT_MS = 120000;  // crawls run at a lower priority: slow on a busy machine

// The nice value of this process's thread named `name`, when there is one.
std::optional<int> nice_of_thread(const std::string& name)
{
    // On Linux, /proc/self/task holds one directory per thread of this process, so the search also
    // sees threads that the test did not start itself.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string comm_name;
        // The kernel ends the name with a newline; getline drops it, so the comparison below is an
        // exact match.
        std::getline(comm, comm_name);
        if (comm_name != name)
            continue;
        std::ifstream stat(task.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        // The thread's name stands in parentheses as the second field and may itself contain
        // blanks or a ")", so the split into fields starts after the last ")".
        std::istringstream fields(line.substr(line.rfind(')') + 1));
        std::string field;
        // The first word read here is field 3, the state, so the 17th read leaves field 19 in
        // `field`.
        for (int i = 0; i < 17 && fields >> field; ++i) {
        }
        return std::stoi(field);  // the 19th field of the line: the nice value
    }
    return std::nullopt;
}
constexpr int PAGES = 30;

// A site whose page "/hold" (and "/hold2") answers only when released, or after two seconds:
// long enough to see a crawl running, short of the crawler's three-second limit.
struct HeldSite {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // Declared last and so destroyed first: the handlers registered on it use the mutex, the
    // condition variable and the flag above.
    LocalSite site;

    HeldSite()
    {
        std::string index = "<html><body>";
        for (int i = 0; i < PAGES; ++i) {
            const std::string path = "/p" + std::to_string(i);
            index += "<a href=\"" + path + "\">" + path + "</a>";
            site.page(path, "<html><body>page</body></html>");
        }
        // With the root itself, the thirty pages and "/hold", a crawl from "/" finds 32 links,
        // which is PAGES + 2. Nothing links to "/hold2", so only a crawl seeded with it gets
        // there.
        index += "<a href=\"/hold\">hold</a></body></html>";
        site.page("/", index);
        for (const char* path : {"/hold", "/hold2"}) {
            site.server().Get(path, [this](const httplib::Request&, httplib::Response& res) {
                std::unique_lock lock(mutex);
                // The wait gives up the mutex, so both held pages can wait at the same time. Once
                // `released` is set it returns immediately, and after two seconds the answer is
                // sent anyway.
                cv.wait_for(lock, 2s, [this] { return released; });
                res.set_content("<html></html>", "text/html");
            });
        }
        site.start();
    }
    // Runs before any member is destroyed, so a request still being held is answered now instead
    // of sitting out its two seconds during teardown.
    ~HeldSite() { release(); }

    void release()
    {
        {
            // Setting the flag under the mutex means a handler cannot miss the wake-up between
            // testing the flag and going to sleep. The inner block ends before the notify, so
            // woken handlers find the mutex free. The flag is not reset: later requests are
            // answered without a wait.
            std::lock_guard guard(mutex);
            released = true;
        }
        cv.notify_all();
    }
    QString url(const char* path) const { return QString::fromStdString(site.url(path)); }
};

// Recognises the live refresh timer only by its period of 1500 ms, searching all descendants of
// the app. If the window's refresh period changes, this number must change with it, or the count
// stays at 0.
int active_refresh_timers(const SitelarkApp& app)
{
    int n = 0;
    for (const QTimer* t : app.findChildren<QTimer*>())
        n += t->isActive() && t->interval() == 1500;
    return n;
}

void set_seed(Window& w, const QString& seed)
{
    w.find<QLineEdit>("seed_entry")->setText(seed);
}

// Sends real key events because setValue() takes only an int and could not leave text such as
// "abc" in the field.
void type_into(QSpinBox* spin, const QString& text)
{
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Delete);
    QTest::keyClicks(spin, text);
}

}  // namespace

class CrawlControlTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test slot, so each test enters the
    // working folder anew. If the check here fails, the test slot itself is skipped.
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void reads_number_fields()
    {
        struct Case {
            const char* text;
            std::optional<int> number;
        };
        // Fractions are cut toward zero, so "7.9" gives 7 and "-2.5" gives -2. Blanks around the
        // number are accepted, blanks inside it are not. Exponents, hex, a decimal comma and a
        // value too large for an int all give no number.
        const Case cases[] = {
            {"10", 10},   {" 7 ", 7},  {"+3", 3}, {"7.9", 7},          {"-2.5", -2},
            {".5", 0},    {"5.", 5},   {"", {}},  {"abc", {}},         {"1e3", {}},
            {"0x10", {}}, {"1 2", {}}, {"-", {}}, {"99999999999", {}}, {"3,5", {}},
        };
        for (const Case& c : cases)
            QCOMPARE(read_whole_number(QString::fromLatin1(c.text)), c.number);
    }

    void crawls_a_local_site()
    {
        HeldSite s;
        Window w;
        int live_rows = 0;  // rows shown by a refresh while the crawl was running
        // Nobody calls release() in this test, so "/hold" can keep the crawl running for two
        // seconds. That is longer than the 1500 ms refresh period, which leaves time for a refresh
        // to reset the model while the flag is still set.
        connect(&w.model(), &QAbstractItemModel::modelReset, this, [&] {
            if (w.app.is_crawling.load())
                live_rows = std::max(live_rows, w.model().rowCount());
        });
        // The blanks around the seed must be gone by the time it is logged: the log is compared
        // with the bare URL below.
        set_seed(w, "  " + s.url("/") + " ");
        w.find<QSpinBox>("worker_spin")->setValue(2);
        w.find<QPushButton>("start_button")->click();
        // Checked without waiting: the flag, the statistics line and the timer must already be in
        // place when click() returns.
        QVERIFY(w.app.is_crawling.load());
        QVERIFY(w.app.stats_var().startsWith(QStringLiteral("State: Running | ")));
        QCOMPARE(active_refresh_timers(w.app), 1);

        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains(QStringLiteral("[done] crawl finished\n")),
                                 CRAWL_WAIT_MS);
        QVERIFY(live_rows > 0);
        // A snapshot. Its offset of "[done]" later serves as the starting point for a search in a
        // fresh w.log(), which relies on earlier log text staying where it is.
        const QString log = w.log();
        const QString root = s.url("/");
        QVERIFY(log.startsWith(
            QStringLiteral("[view] links loaded\n[start] seed=%1\n[queue] %1\n").arg(root)));
        QVERIFY(log.contains(QStringLiteral("[200] %1\n").arg(root)));
        QVERIFY(log.contains(QStringLiteral("[200] %1\n").arg(s.url("/p17"))));
        QVERIFY(log.contains(QStringLiteral("[200] %1\n").arg(s.url("/hold"))));
        const QString expected_stats = QStringLiteral(
            "State: Idle | Total: 32 | Visited: 32 | Internal: 32 | External: 0 | OK: 32 | "
            "Errors: 0 | Broken: 0");
        QTRY_COMPARE(w.app.stats_var(), expected_stats);
        // The closing full refresh follows the "[done]" line.
        QTRY_VERIFY(w.log().indexOf(QStringLiteral("[view] links loaded"), log.indexOf("[done]")) >
                    0);
        QTRY_COMPARE(w.model().rowCount(), PAGES + 2);
        QVERIFY(!w.app.is_crawling.load());
        QTRY_COMPARE(active_refresh_timers(w.app), 0);

        // Stop after the crawl: the finished engine logs its line, nothing else changes.
        w.find<QPushButton>("stop_button")->click();
        QCOMPARE(w.app.stats_var(), expected_stats);
        QTRY_VERIFY(w.log().endsWith(QStringLiteral("[stop] requested\n")));
        // Same seed again: the catalogue holds it, nothing is fetched.
        const std::size_t hits = s.site.total_hits();
        w.find<QPushButton>("start_button")->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.log().count(QStringLiteral("[done] crawl finished")), 2,
                                  CRAWL_WAIT_MS);
        QCOMPARE(s.site.total_hits(), hits);
        QTRY_VERIFY(!w.app.background_running());
    }

    void refuses_bad_seeds()
    {
        Window w;
        struct Case {
            const char* seed;
            const char* text;
        };
        const Case cases[] = {
            {"", "Seed URL is required."},
            {" \t ", "Seed URL is required."},
            {"example.com", "Seed URL must start with http:// or https://"},
            {"example.com:8080", "Seed URL must start with http:// or https://"},
            {"ftp://example.com/", "Seed URL must start with http:// or https://"},
            {"http://[::1/", "Seed URL must start with http:// or https://"},
        };
        for (const Case& c : cases) {
            set_seed(w, QString::fromLatin1(c.seed));
            // The expected box is announced before the call that shows it; shown().back() is then
            // the box of this case.
            w.dialogs.expect(Kind::error);
            w.app.start_crawl();
            QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Error"));
            QCOMPARE(w.dialogs.shown().back().text, QString::fromLatin1(c.text));
        }
        QVERIFY(!w.app.spider);
        // The marker is logged after all the refusals, so the exact comparison shows that none of
        // them wrote a line.
        w.app.append_log("marker");
        QTRY_COMPARE(w.log(), QStringLiteral("[view] links loaded\nmarker\n"));
    }

    void reads_the_number_fields_at_start()
    {
        HeldSite s;
        Window w;
        set_seed(w, s.url("/p1"));
        auto* workers = w.find<QSpinBox>("worker_spin");
        type_into(workers, QStringLiteral("abc"));
        w.dialogs.expect(Kind::error);
        w.find<QPushButton>("start_button")->click();
        QCOMPARE(w.dialogs.shown().back().text, QStringLiteral("Workers must be a whole number."));
        QVERIFY(!w.app.spider);
        QVERIFY(!w.app.is_crawling.load());
        QCOMPARE(active_refresh_timers(w.app), 0);
        w.app.append_log("marker");
        // The seed was accepted and logged before the worker count was refused, hence a "[start]"
        // line with no "[queue]" line after it.
        QTRY_COMPARE(
            w.log(),
            QStringLiteral("[view] links loaded\n[start] seed=%1\nmarker\n").arg(s.url("/p1")));

        // Leaving the field keeps text that is no number and shows a typed number as its value.
        QFocusEvent leave(QEvent::FocusOut);
        QApplication::sendEvent(workers, &leave);
        QCOMPARE(static_cast<NumberSpinBox*>(workers)->typed_text(), QStringLiteral("abc"));
        type_into(workers, QStringLiteral("250"));
        QApplication::sendEvent(workers, &leave);
        // 250 is brought down to 100 when the field is left, and the step down then counts from
        // 100, giving 99.
        QCOMPARE(workers->value(), 100);
        QCOMPARE(static_cast<NumberSpinBox*>(workers)->typed_text(), QStringLiteral("100"));
        workers->stepDown();
        QCOMPARE(workers->value(), 99);

        // A decimal number is read cut toward zero.
        type_into(workers, QStringLiteral("3.9"));
        type_into(w.find<QSpinBox>("depth_spin"), QStringLiteral("x"));
        w.dialogs.expect(Kind::error);
        w.app.start_crawl();
        QCOMPARE(w.dialogs.shown().back().text,
                 QStringLiteral("Max Depth must be a whole number."));
        type_into(w.find<QSpinBox>("depth_spin"), QStringLiteral(" 7 "));
        // No focus-out event was sent after the last typing, so the start has to read the fields
        // as typed: "3.9" gives 3 workers and " 7 " gives depth 7.
        w.app.start_crawl();
        QVERIFY(w.app.spider);
        QCOMPARE(w.app.spider->options().workers, 3);
        QCOMPARE(w.app.spider->options().max_depth, 7);
        QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), CRAWL_WAIT_MS);
    }

    void stop_and_start_again()
    {
        HeldSite s;
        Window w;
        // Stop with no crawl ever started: no line, the statistics line is redrawn.
        w.find<QPushButton>("stop_button")->click();
        QCOMPARE(w.app.stats_var(), EMPTY_STATS);

        set_seed(w, s.url("/hold"));
        w.find<QSpinBox>("worker_spin")->setValue(1);
        w.app.start_crawl();
        w.dialogs.expect(Kind::information);
        w.app.start_crawl();
        QCOMPARE(w.dialogs.shown().back().text, QStringLiteral("A crawl is already running."));
        QCOMPARE(w.dialogs.shown().back().title, QStringLiteral("Sitelark"));
        // Once the request has arrived, a worker thread exists and is held inside "/hold", so its
        // nice value can be read.
        QTRY_VERIFY(s.site.hits("/hold") == 1);
        // The workers give way to the GUI thread, which keeps its own priority, but only by the
        // window's modest step: lowered further, they would starve beside any busy program.
        const std::optional<int> worker_nice = nice_of_thread("Spider-1");
        QVERIFY(worker_nice.has_value());
        // On Linux each thread has its own nice value, so passing the thread id reads that of the
        // GUI thread, on which this test runs. A higher value means a lower priority.
        const int gui_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        QVERIFY(*worker_nice > gui_nice);
        QCOMPARE(*worker_nice, std::min(gui_nice + BACKGROUND_NICENESS, MOST_NICE));

        w.find<QPushButton>("stop_button")->click();
        // The flag drops as soon as Stop is clicked, although the worker may still be waiting for
        // "/hold".
        QVERIFY(!w.app.is_crawling.load());
        QVERIFY(w.app.stats_var().startsWith(QStringLiteral("State: Idle | ")));
        // A new crawl within the live refresh's period: one timer, and the stopped crawl's end
        // leaves the new crawl's running flag alone.
        set_seed(w, s.url("/hold2"));
        w.app.start_crawl();
        QCOMPARE(active_refresh_timers(w.app), 1);
        QTRY_VERIFY(s.site.hits("/hold2") == 1);
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains(QStringLiteral("[done] crawl finished")),
                                 CRAWL_WAIT_MS);
        // One line comes from the window's opening load, the other from the stopped crawl's
        // closing refresh. Waiting for the second makes sure that crawl's end has been handled
        // before the running flag is checked.
        QTRY_COMPARE(w.log().count(QStringLiteral("[view] links loaded")), 2);
        QVERIFY(w.app.is_crawling.load());
        QVERIFY(w.app.stats_var().startsWith(QStringLiteral("State: Running | ")));
        const QString log = w.log();
        QVERIFY(log.indexOf(QStringLiteral("[stop] requested")) <
                log.indexOf(QStringLiteral("[done] crawl finished")));
        QCOMPARE(log.count(QStringLiteral("[start] seed=")), 2);

        s.release();
        QTRY_COMPARE_WITH_TIMEOUT(w.log().count(QStringLiteral("[done] crawl finished")), 2,
                                  CRAWL_WAIT_MS);
        QTRY_VERIFY(!w.app.is_crawling.load());
        QTRY_VERIFY(!w.app.background_running());
        // Each crawl catalogued its seed.
        QCOMPARE(w.app.db.counts().total, 2);
    }

    void fatal_start_is_logged()
    {
        Window w;
        // Passes the window's scheme test, but the engine refuses it.
        set_seed(w, QStringLiteral("http:"));
        w.app.start_crawl();
        QTRY_VERIFY(!w.app.is_crawling.load());
        QTRY_VERIFY(w.log().contains(QStringLiteral("[fatal] Invalid root URL\n")));
        QVERIFY(!w.log().contains(QStringLiteral("[done]")));
        // A crawl that fails to start still ends with a refresh: the opening load plus this one
        // make two.
        QTRY_COMPARE(w.log().count(QStringLiteral("[view] links loaded")), 2);
        QTRY_VERIFY(!w.app.background_running());
    }

    void masks_the_password_of_a_seed()
    {
        // The site answers only requests that carry the seed's login.
        LocalSite site;
        site.server().Get("/", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Authorization") == "Basic YWxpY2U6UzNjcmV0")
                res.set_content("<a href=\"a.html\">a</a>", "text/html");
            else
                res.status = 401;
        });
        site.page("/a.html", "<p>a</p>");
        site.start();
        const QString netloc = QString::fromStdString(site.netloc());
        Window w;
        set_seed(w, QStringLiteral("http://alice:S3cret@%1/").arg(netloc));
        w.find<QPushButton>("start_button")->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.log().contains(QStringLiteral("[done] crawl finished\n")),
                                 CRAWL_WAIT_MS);
        // Without the login the root would answer 401 and "a.html" would never be discovered, so
        // the second row also shows that the login was sent.
        QTRY_COMPARE(w.model().rowCount(), 2);

        const QString masked = QStringLiteral("http://alice:****@%1/").arg(netloc);
        QVERIFY(w.log().contains(QStringLiteral("[start] seed=%1\n").arg(masked)));
        // The relative link takes over the login from the page's URL, so its own log line needs
        // masking as well.
        QVERIFY(w.log().contains(QStringLiteral("[200] %1a.html\n").arg(masked)));
        QVERIFY(!w.log().contains(QStringLiteral("S3cret")));
        for (int r = 0; r < 2; ++r) {
            w.select(r);
            QVERIFY(w.row(r).join(' ').contains(masked));
            QVERIFY(!w.row(r).join(' ').contains(QStringLiteral("S3cret")));
            QVERIFY(w.app.status_detail_var().contains(masked));
            QVERIFY(!w.app.status_detail_var().contains(QStringLiteral("S3cret")));
        }
        QTRY_VERIFY(!w.app.background_running());
    }

    void closing_during_a_crawl()
    {
        HeldSite s;
        // A weak pointer, so that the test does not itself keep the catalogue alive; it expires
        // when the last owner lets go.
        std::weak_ptr<const LinkDB> catalogue;
        {
            Window w;
            set_seed(w, s.url("/"));
            w.find<QSpinBox>("worker_spin")->setValue(1);
            w.app.start_crawl();
            // With a single worker taking the links in page order, a request for "/p3" means that
            // "/", "/p0", "/p1" and "/p2" are done. Those are the four visited rows expected at
            // the end, while all 32 links were catalogued from the root page.
            QTRY_VERIFY(s.site.hits("/p3") == 1);
            catalogue = w.app.catalogue_handle();
        }
        // The window is gone at once; the crawl winds down on its own and lets go of the
        // catalogue, whose rows stay.
        QTRY_VERIFY_WITH_TIMEOUT(catalogue.expired(), CRAWL_WAIT_MS);
        LinkDB db(DB_FILE);
        QCOMPARE(db.counts().total, PAGES + 2);
        QVERIFY(db.counts().visited >= 4);
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(CrawlControlTest)
#include "CrawlControlTest.moc"
