// Crawl control: starting and stopping crawls, the crawl thread and the live refresh.
#include "SitelarkApp.h"

#include "CountsWorker.h"
#include "NumberSpinBox.h"
#include "SpiderEngine.h"
#include "Text.h"
#include "ThreadPriority.h"
#include "UrlRules.h"
#include "UserInfo.h"
#include "WindowLink.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTimer>

#include <exception>
#include <thread>

namespace sitelark {
namespace {

constexpr int LIVE_REFRESH_MS = 1500;

// Text of `s` with blanks trimmed at both ends, as UTF-8.
std::string trimmed(const QString& s)
{
    return std::string(trim_unicode_space(s.toStdString()));
}

// A seed passes when it splits as a URL whose scheme is http or https (in any case).
bool seed_has_web_scheme(const std::string& seed)
{
    const std::optional<UrlParts> parts = split_url(seed);
    return parts && (parts->scheme == "http" || parts->scheme == "https");
}

}  // namespace

void SitelarkApp::start_crawl()
{
    const QString title = QString::fromLatin1(APP_NAME);
    if (is_crawling.load()) {
        _dialogs.information(&root, title, QStringLiteral("A crawl is already running."));
        return;
    }
    if (_refuse_read_only("crawled into"))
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
    // The engine gets the seed as typed; nothing shown or stored holds its password.
    append_log("[start] seed=" + mask_password(seed));

    // The number fields are read only now, after the "[start]" line.
    const std::optional<int> workers = _read_number(*_worker_spin, "Workers");
    if (!workers)
        return;
    const std::optional<int> depth = _read_number(*_depth_spin, "Max Depth");
    if (!depth)
        return;
    std::shared_ptr<LogQueue> log = _log_queue;
    auto engine = std::make_shared<SpiderEngine>(
        db, seed, follow_external_var(), *workers, *depth,
        [log](const std::string& msg) { log->push(msg); });

    spider = engine;
    const std::uint64_t crawl = _link->begin_crawl();
    update_stats();
    _schedule_live_refresh();

    // Detached: closing the window never waits for a crawl (see the destructor).
    CrawlRun run{std::move(engine), _catalogue, _link, std::move(log), crawl};
    _link->thread_started();
    try {
        std::thread(&SitelarkApp::_run_spider_thread, std::move(run)).detach();
    } catch (...) {
        _link->thread_ended();
        _link->end_crawl(crawl);
        throw;
    }
}

bool SitelarkApp::_refuse_read_only(const char* command)
{
    if (!db.read_only())
        return false;
    _dialogs.warning(&root, QString::fromLatin1(APP_NAME),
                     QStringLiteral("The catalogue %1 is read-only: it can be browsed, filtered and "
                                    "exported, but not %2.")
                         .arg(QString::fromStdString(db.db_path()), QLatin1String(command)));
    return true;
}

std::optional<int> SitelarkApp::_read_number(const NumberSpinBox& field, const char* name)
{
    const std::optional<int> number = read_whole_number(field.typed_text());
    if (!number)
        _dialogs.error(&root, QStringLiteral("Error"),
                       QStringLiteral("%1 must be a whole number.").arg(QLatin1String(name)));
    return number;
}

void SitelarkApp::_run_spider_thread(CrawlRun run) noexcept
{
    // Nothing here touches a widget: lines go to the shared log queue, the running flag and the
    // closing refresh go through the link, which drops them once the window is gone.
    const auto log = [&run](std::string msg) {
        try {
            run.log->push(std::move(msg));
        } catch (...) {
        }
    };
    // The engine's workers start from this thread and share its lower priority.
    lower_thread_priority();
    try {
        run.engine->start();
        run.engine->join();
        log("[done] crawl finished");
    } catch (const std::exception& e) {
        log(std::string("[fatal] ") + e.what());
    } catch (...) {
        log("[fatal] unknown error");
    }
    run.link->end_crawl(run.crawl);
    try {
        run.link->post([](SitelarkApp& w) {
            run_guarded("table refresh", [&w] { w._closing_refresh(); });
        });
    } catch (...) {
    }
    // The engine goes before the catalogue it writes to; this may be the last reference to
    // either once the window is gone.
    run.engine.reset();
    run.catalogue.reset();
    run.link->thread_ended();
}

void SitelarkApp::_schedule_live_refresh()
{
    if (refresh_job) {
        refresh_job->stop();
        refresh_job->deleteLater();
        refresh_job = nullptr;
    }
    refresh_job = new QTimer(this);
    refresh_job->setSingleShot(true);
    QTimer* timer = refresh_job;
    connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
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
    _start_live_query();
}

void SitelarkApp::_query_in_background(
    bool with_counts, std::function<void(SitelarkApp&, std::shared_ptr<TableSnapshot>)> done)
{
    std::string filter_text(trim_unicode_space(search_var().toStdString()));
    // Counted like a thread of its own until it is done: it may outlive the window.
    _link->thread_started();
    try {
        _reader.post([catalogue = _catalogue, link = _link, filter_text = std::move(filter_text),
                      with_counts, done = std::move(done)]() mutable {
            std::shared_ptr<TableSnapshot> snapshot;
            run_guarded("table refresh", [&] {
                auto taken = std::make_shared<TableSnapshot>();
                taken->rows = catalogue->fetch_filtered(filter_text);
                snapshot = std::move(taken);
            });
            if (snapshot && with_counts)
                run_guarded("statistics", [&] { snapshot->counts = catalogue->counts(); });
            run_guarded("table refresh", [&] {
                link->post([snapshot, done = std::move(done)](SitelarkApp& w) {
                    done(w, snapshot);
                });
            });
            snapshot.reset();  // the window holds the rows now, or nobody does
            catalogue.reset();  // before the count drops: this may be the last reference
            link->thread_ended();
        });
    } catch (...) {
        _link->thread_ended();
        throw;
    }
}

void SitelarkApp::_start_live_query()
{
    // A light refresh whose catalogue query runs beside the GUI thread: at a million rows the
    // query takes longer than a tick. A tick that finds the last query still running skips.
    if (_live_query_running)
        return;
    _live_query_running = true;
    const std::uint64_t generation = _table_generation;
    try {
        _query_in_background(false, [generation](SitelarkApp& w,
                                                 std::shared_ptr<TableSnapshot> snapshot) {
            run_guarded("live refresh", [&] {
                w._live_query_running = false;
                // Nothing is shown when the query failed: the table stays as it is.
                if (snapshot)
                    w._apply_live_rows(std::move(snapshot->rows), generation);
            });
        });
    } catch (...) {
        _live_query_running = false;
        throw;
    }
}

void SitelarkApp::_apply_live_rows(std::vector<LinkRow> rows, std::uint64_t generation)
{
    if (generation != _table_generation)
        return;  // a refresh since then showed newer rows, or rows of another filter
    ++_table_generation;
    _show_rows(std::move(rows));
    // The counts come from their own thread too.
    _counts_worker->request(_stats_generation);
    on_tree_select();
}

void SitelarkApp::_closing_refresh()
{
    // At the end of a large crawl the query and the counts take a good part of a second or
    // more; the window stays responsive meanwhile. Queries still running were asked for before
    // the crawl ended: their rows no longer count.
    const std::uint64_t generation = ++_table_generation;
    _query_in_background(true, [generation](SitelarkApp& w,
                                            std::shared_ptr<TableSnapshot> snapshot) {
        run_guarded("table refresh", [&] {
            if (!snapshot)
                return;
            // A refresh since then showed rows at least as new.
            if (generation == w._table_generation)
                w._show_rows(std::move(snapshot->rows));
            w.append_log("[view] links loaded");
            if (snapshot->counts) {
                ++w._stats_generation;
                w._show_stats(*snapshot->counts);
            }
            w.on_tree_select();
        });
    });
}

void SitelarkApp::stop_crawl()
{
    if (spider)
        spider->stop();
    is_crawling.store(false);
    update_stats();
}

bool SitelarkApp::background_running() const
{
    return _link->threads_running();
}

}  // namespace sitelark
