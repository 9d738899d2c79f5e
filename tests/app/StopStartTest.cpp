// Start and Stop pressed a hundred times in quick succession from the window, against a site on
// 127.0.0.1 whose crawls stay in flight: every crawl ends, the running flag belongs to the newest
// crawl, one live-refresh timer at a time, and the catalogue is left whole and consistent.
#include "WindowFixture.h"

#include "support/LocalSite.h"
#include "support/QueryColumn.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace sitelark;
using namespace sitelark::test;
using namespace std::chrono_literals;

namespace {

constexpr int CRAWLS = 100;
constexpr int PAGES = 30;  // pages under each crawl's own folder
constexpr int WAIT_MS = 60000;

// Each crawl N gets a fresh part of the site under "/cN/", so that every crawl has work to do:
// the seed page links first to "slow", which answers after 300 ms (at once when the site
// closes), then to PAGES pages. A crawl cannot end before its slow page has answered, unless it
// was stopped.
struct BusySite {
    std::mutex mutex;
    std::condition_variable cv;
    bool closing = false;
    std::set<int> slow_answered;
    LocalSite site;

    BusySite()
    {
        auto& server = site.server();
        server.Get(R"(/c(\d+)/)", [](const httplib::Request&, httplib::Response& res) {
            std::string body = "<html><body><a href=\"slow\">slow</a>";
            for (int i = 0; i < PAGES; ++i)
                body += "<a href=\"p" + std::to_string(i) + "\">p</a>";
            body += "</body></html>";
            res.set_content(body, "text/html");
        });
        server.Get(R"(/c(\d+)/p(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int i = std::stoi(req.matches[2].str());
            res.set_content("<html><body><a href=\"p" + std::to_string((i + 1) % PAGES) +
                                "\">next</a><a href=\"../c0/p1\">other</a></body></html>",
                            "text/html");
        });
        server.Get(R"(/c(\d+)/slow)", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex);
            cv.wait_for(lock, 300ms, [this] { return closing; });
            slow_answered.insert(std::stoi(req.matches[1].str()));
            res.set_content("<html></html>", "text/html");
        });
        site.start();
    }
    ~BusySite()
    {
        {
            std::lock_guard guard(mutex);
            closing = true;
        }
        cv.notify_all();
    }

    bool answered(int crawl)
    {
        std::lock_guard guard(mutex);
        return slow_answered.contains(crawl);
    }
    QString seed(int crawl) const
    {
        return QString::fromStdString(site.url("/c" + std::to_string(crawl) + "/"));
    }
};

int active_refresh_timers(const SitelarkApp& app)
{
    int n = 0;
    for (const QTimer* t : app.findChildren<QTimer*>())
        n += t->isActive() && t->interval() == 1500;
    return n;
}

// The single value of a query on the catalogue file, as text; empty while the file cannot be
// read.
QString query_text(const char* sql)
{
    try {
        const std::vector<std::string> rows = test::query_column(DB_FILE, sql);
        return rows.empty() ? QString() : QString::fromStdString(rows.front());
    } catch (const std::runtime_error&) {
        return {};
    }
}

}  // namespace

class StopStartTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(_folder.enter()); }
    void cleanup() { _folder.leave(); }

    void start_and_stop_a_hundred_times()
    {
        BusySite s;
        Window w;
        auto* seed = w.find<QLineEdit>("seed_entry");
        auto* start = w.find<QPushButton>("start_button");
        auto* stop = w.find<QPushButton>("stop_button");
        w.find<QSpinBox>("worker_spin")->setValue(4);
        w.find<QSpinBox>("depth_spin")->setValue(3);

        // Watches the window between the presses: the running flag may drop while the newest
        // crawl runs only once that crawl could have ended (its slow page answered).
        int current = -1;  // the crawl between its Start and its Stop, or -1
        int flag_lost = 0;
        int most_timers = 0;
        QTimer probe;
        connect(&probe, &QTimer::timeout, this, [&] {
            most_timers = std::max(most_timers, active_refresh_timers(w.app));
            if (current >= 0 && !w.app.is_crawling.load() && !s.answered(current))
                ++flag_lost;
        });
        probe.start(1);

        QRandomGenerator random(20261215);
        const auto gap = [&random] {
            const int ms = random.bounded(0, 51);
            if (ms == 0)
                QCoreApplication::processEvents();
            else
                QTest::qWait(ms);
        };
        // Whether the crawls so far were caught in flight: pages were fetched, and a slow page
        // was requested.
        const auto caught_in_flight = [&] {
            int slow_requested = 0;
            for (int n = 0; n < CRAWLS; ++n)
                slow_requested += s.site.hits("/c" + std::to_string(n) + "/slow") > 0;
            return slow_requested > 0 &&
                   query_text("SELECT count(*) FROM links WHERE was_visited = 1").toInt() > 0;
        };
        for (int n = 0; n < CRAWLS; ++n) {
            seed->setText(s.seed(n));
            start->click();
            QVERIFY(w.app.is_crawling.load());
            QCOMPARE(active_refresh_timers(w.app), 1);
            current = n;
            // The last crawl runs until the rounds have caught a crawl in flight, however busy
            // the machine is that gaps of a few milliseconds let no page through.
            if (n == CRAWLS - 1)
                QTRY_VERIFY_WITH_TIMEOUT(caught_in_flight(), WAIT_MS);
            else
                gap();
            QVERIFY2(w.app.is_crawling.load() || s.answered(n), qPrintable(QString::number(n)));
            current = -1;
            stop->click();
            QVERIFY(!w.app.is_crawling.load());
            QVERIFY(w.app.stats_var().startsWith(QStringLiteral("State: Idle | ")));
            gap();
        }

        // Every crawl runs its closing steps, and the background threads all end.
        QTRY_COMPARE_WITH_TIMEOUT(w.log().count(QStringLiteral("[done] crawl finished\n")), CRAWLS,
                                  WAIT_MS);
        QTRY_VERIFY_WITH_TIMEOUT(!w.app.background_running(), WAIT_MS);
        QTRY_COMPARE(active_refresh_timers(w.app), 0);
        probe.stop();
        QVERIFY(!w.app.is_crawling.load());
        QCOMPARE(flag_lost, 0);
        QCOMPARE(most_timers, 1);
        const QString log = w.log();
        QCOMPARE(log.count(QStringLiteral("[start] seed=")), CRAWLS);
        QCOMPARE(log.count(QStringLiteral("[stop] requested\n")), CRAWLS);
        QVERIFY(!log.contains(QStringLiteral("[fatal]")));
        QVERIFY(w.dialogs.shown().empty());

        // The catalogue is whole; every row is in one of the states a crawl leaves behind:
        // found, queued, or queued and visited with its visit recorded.
        QCOMPARE(query_text("PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(query_text("SELECT count(*) FROM links WHERE NOT ("
                            " (was_queued = 0 AND was_visited = 0)"
                            " OR (was_queued = 1 AND was_visited = 0)"
                            " OR (was_queued = 1 AND was_visited = 1))"
                            " OR (was_visited = 0 AND (visit_ok <> 0 OR status_code IS NOT NULL"
                            "  OR visited_at IS NOT NULL))"
                            " OR (was_visited = 1 AND (visited_at IS NULL OR (visit_ok = 1) <>"
                            "  (status_code IS NOT NULL)))"),
                 QStringLiteral("0"));
        // Each crawl catalogued and queued its seed, even when stopped before its first fetch.
        QCOMPARE(query_text("SELECT count(*) FROM links WHERE link_type = 'seed' AND"
                            " was_queued = 1"),
                 QString::number(CRAWLS));
        QVERIFY(caught_in_flight());
    }

private:
    WorkingFolder _folder;
};

QTEST_MAIN(StopStartTest)
#include "StopStartTest.moc"
