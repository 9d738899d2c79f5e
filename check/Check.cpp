#include "check/Check.h"

#include "catalogue/CrawlLock.h"
#include "catalogue/LinkDB.h"
#include "catalogue/LinkGraph.h"
#include "check/FolderSite.h"
#include "check/Progress.h"
#include "check/ResultCache.h"
#include "check/Seeds.h"
#include "check/Signals.h"
#include "check/Sitemap.h"
#include "crawler/ProcessLimits.h"
#include "crawler/SpiderEngine.h"
#include "report/Accepted.h"
#include "report/Load.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"
#include "text/Text.h"
#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <thread>

#include <unistd.h>

namespace sitelark {

namespace {

using Clock = std::chrono::steady_clock;

/// How many broken targets the summary lists before pointing at the report.
constexpr std::size_t SUMMARY_LIMIT = 50;

std::string utc_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

const char* external_name(ExternalLinks e)
{
    switch (e) {
    case ExternalLinks::ignore:
        return "ignore";
    case ExternalLinks::follow:
        return "follow";
    case ExternalLinks::check:
        break;
    }
    return "check";
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        out += out.empty() ? "" : " ";
        out += item;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> settings_of(const CheckOptions& o)
{
    const CrawlOptions& c = o.crawl;
    std::ostringstream rate;
    rate << c.max_rate;
    std::vector<std::pair<std::string, std::string>> settings{
        {"workers", std::to_string(c.workers)},
        {"depth", std::to_string(c.max_depth)},
        {"external", external_name(c.external)},
        {"robots", c.obey_robots ? "obey" : "ignore"},
        {"rate", rate.str()},
        {"retries", std::to_string(c.retries)},
        {"max_urls", std::to_string(c.max_urls)},
        {"time_limit", std::to_string(c.time_limit.count())},
        {"timeout_ms", std::to_string(c.stall_limit.count())},
        {"user_agent", c.user_agent},
        {"anchors", o.anchors ? "checked" : "not checked"}};
    if (!c.include.empty()) {
        settings.emplace_back("include", joined(c.include));
    }
    if (!c.exclude.empty()) {
        settings.emplace_back("exclude", joined(c.exclude));
    }
    const RequestOptions& r = c.request;
    if (!r.headers.empty()) {
        std::vector<std::string> names;
        for (const std::string& header : r.headers) {
            names.push_back(header.substr(0, header.find(':')));  // values may be credentials
        }
        settings.emplace_back("headers", joined(names));
    }
    if (!r.cookie_file.empty()) {
        settings.emplace_back("cookies", r.cookie_file);
    }
    if (!r.ca_file.empty()) {
        settings.emplace_back("cacert", r.ca_file);
    }
    if (r.insecure) {
        settings.emplace_back("insecure", "true");
    }
    if (!r.proxy.empty()) {
        settings.emplace_back("proxy", r.proxy);
    }
    // Shown and reported as the crawl's record keeps them: a pattern may name a login.
    for (auto& [name, value] : settings) {
        value = mask_passwords_in_text(value);
    }
    return settings;
}

/// `text` percent-encoded for the user information of a URL: all but unreserved characters.
std::string encode_login_part(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return out;
}

/// `url` with the login of --user ("NAME[:PASSWORD]") as its user information, in place of any
/// it has: the crawl then sends it to the seed's scheme, host and port alone and shows its
/// password masked, as it does for a password written in the seed.
std::string with_login(std::string url, std::string_view user)
{
    if (user.empty()) {
        return url;
    }
    if (const auto info = find_user_info(url)) {
        url.erase(info->begin, info->size + 1);
    }
    const std::size_t slashes = url.find("//");
    if (slashes == std::string::npos) {
        return url;
    }
    const std::size_t colon = user.find(':');
    std::string login = encode_login_part(user.substr(0, colon));
    if (colon != std::string_view::npos) {
        login += ":" + encode_login_part(user.substr(colon + 1));
    }
    return url.insert(slashes + 2, login + "@");
}

/// A crawl setting as the command line gives it.
struct Setting {
    const char* flag;
    /// Whether it decides what the crawl checks (else only how it goes about it).
    bool decides_what;
    std::string (*text)(const CrawlOptions&);
    void (*take)(CrawlOptions& to, const CrawlOptions& from);
};

std::string patterns_text(const std::vector<std::string>& patterns)
{
    return patterns.empty() ? std::string("none") : joined(patterns);
}

std::string number_text(double value)
{
    std::ostringstream text;
    text << value;
    return text.str();
}

const Setting SETTINGS[] = {
    {"--depth", true, [](const CrawlOptions& c) { return std::to_string(c.max_depth); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_depth = f.max_depth; }},
    {"--external", true, [](const CrawlOptions& c) { return std::string(to_string(c.external)); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.external = f.external; }},
    {"--robots", true,
     [](const CrawlOptions& c) { return std::string(c.obey_robots ? "obey" : "ignore"); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.obey_robots = f.obey_robots; }},
    {"--include", true, [](const CrawlOptions& c) { return patterns_text(c.include); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.include = f.include; }},
    {"--exclude", true, [](const CrawlOptions& c) { return patterns_text(c.exclude); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.exclude = f.exclude; }},
    {"--user-agent", true, [](const CrawlOptions& c) { return c.user_agent; },
     [](CrawlOptions& t, const CrawlOptions& f) { t.user_agent = f.user_agent; }},
    {"--workers", false, [](const CrawlOptions& c) { return std::to_string(c.workers); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.workers = f.workers; }},
    {"--rate", false, [](const CrawlOptions& c) { return number_text(c.max_rate); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_rate = f.max_rate; }},
    {"--retries", false, [](const CrawlOptions& c) { return std::to_string(c.retries); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.retries = f.retries; }},
    {"--max-retry-after", false,
     [](const CrawlOptions& c) { return std::to_string(c.max_retry_after.count()); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_retry_after = f.max_retry_after; }},
    {"--timeout", false,
     [](const CrawlOptions& c) {
         return number_text(static_cast<double>(c.stall_limit.count()) / 1000);
     },
     [](CrawlOptions& t, const CrawlOptions& f) { t.stall_limit = f.stall_limit; }},
    {"--time-limit", false,
     [](const CrawlOptions& c) { return std::to_string(c.time_limit.count()); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.time_limit = f.time_limit; }},
    {"--max-urls", false, [](const CrawlOptions& c) { return std::to_string(c.max_urls); },
     [](CrawlOptions& t, const CrawlOptions& f) { t.max_urls = f.max_urls; }},
};

/// For --resume and --recheck: the settings `stored` with the crawl they continue, with the
/// settings given that change only how this run goes about it (said on stderr unless quiet).
/// A given setting that would change what is checked is refused: its message, naming the flag,
/// is returned ("" when none is). Throws SettingsError.
std::string continue_with(CheckOptions& o, const std::string& stored)
{
    const char* mode = o.mode == CheckMode::resume ? "--resume" : "--recheck";
    CrawlOptions settings = crawl_options_from_json(stored, o.crawl);
    for (const Setting& s : SETTINGS) {
        if (!o.given.contains(s.flag)) {
            continue;
        }
        const std::string before = s.text(settings);
        const std::string now = s.text(o.crawl);
        if (before == now) {
            continue;
        }
        if (s.decides_what) {
            return std::string(s.flag) + " " + printable(now) + " would change what the crawl " +
                   mode + " continues checks (it ran with " + printable(before) +
                   "); start a new crawl to change it";
        }
        s.take(settings, o.crawl);
        if (!o.quiet) {
            std::fprintf(stderr, "sitelark-check: %s %s for this run (the crawl ran with %s)\n",
                         s.flag, printable(now).c_str(), printable(before).c_str());
        }
    }
    o.crawl = std::move(settings);
    return {};
}

/// The crawl run on a thread of its own (the engine's constructor, start and join happen there),
/// watched by the main thread. Destroying it asks the thread to stop (a crawl that has not ended
/// is stopped as by stop()) and joins it.
class CrawlRun {
public:
    CrawlRun(LinkDB& db, const CheckOptions& o, std::string seed, std::vector<std::string> urls)
        : _thread([this, &db, &o, seed = std::move(seed),
                   urls = std::move(urls)](const std::stop_token& token) {
              const std::stop_callback on_stop(token, [this] { stop(); });
              _run(db, o, seed, urls);
          })
    {
    }

    /// Stops the crawl as the window's Stop does; any thread.
    void stop()
    {
        std::lock_guard lock(_mutex);
        _stop = true;
        if (_engine) {
            _engine->stop();
        }
    }
    /// Wakes wait() early; any thread.
    void wake()
    {
        std::lock_guard lock(_mutex);
        _woken = true;
        _changed.notify_all();
    }
    /// Waits until the crawl ends, wake() is called or `timeout` passes; true when it ended.
    bool wait(Clock::duration timeout)
    {
        std::unique_lock lock(_mutex);
        _changed.wait_for(lock, timeout, [this] { return _done || _woken; });
        _woken = false;
        return _done;
    }
    /// Tasks waiting in the engine's queue.
    std::size_t queued()
    {
        std::lock_guard lock(_mutex);
        return _engine ? _engine->queue().size() : 0;
    }
    /// The exception that ended the crawl before it ran, if any (after it ended).
    std::exception_ptr failure() const { return _failure; }
    /// SQLite's message for the first page the catalogue could not store, "" while none.
    std::string catalogue_failure()
    {
        std::lock_guard lock(_mutex);
        return _engine ? _engine->catalogue_failure() : _catalogue_failure;
    }
    /// The flag whose budget ended the crawl early, "" when none did (after it ended).
    std::string cut_short()
    {
        std::lock_guard lock(_mutex);
        return _cut_short;
    }

private:
    void _run(LinkDB& db, const CheckOptions& o, const std::string& seed,
              const std::vector<std::string>& urls)
    {
        try {
            SpiderEngine engine(db, seed, o.crawl, [](const std::string&) {});
            {
                std::lock_guard lock(_mutex);
                _engine = &engine;
            }
            if (o.mode == CheckMode::crawl) {
                engine.start();
                for (const std::string& url : urls) {  // the other URLs of a list
                    if (const auto n = normalize_url(url, url)) {
                        engine.enqueue(n->url, n->normalized_url, "seed", "seed", 0);
                    }
                }
            } else if (o.mode == CheckMode::resume) {
                engine.resume();
            } else {
                engine.recheck(urls);
            }
            {
                std::lock_guard lock(_mutex);
                if (_stop) {
                    engine.stop();  // a signal came while the crawl was starting
                }
            }
            engine.join();
            std::lock_guard lock(_mutex);
            _engine = nullptr;
            _catalogue_failure = engine.catalogue_failure();
            switch (engine.cut_short()) {
            case SpiderEngine::CutShort::time_limit:
                _cut_short = "--time-limit";
                break;
            case SpiderEngine::CutShort::url_budget:
                _cut_short = "--max-urls";
                break;
            case SpiderEngine::CutShort::no:
                break;
            }
        } catch (...) {
            std::lock_guard lock(_mutex);
            _engine = nullptr;
            _failure = std::current_exception();
        }
        std::lock_guard lock(_mutex);
        _done = true;
        _changed.notify_all();
    }

    std::mutex _mutex;
    std::condition_variable _changed;
    SpiderEngine* _engine = nullptr;
    bool _stop = false;
    bool _done = false;
    bool _woken = false;
    std::exception_ptr _failure;
    std::string _catalogue_failure;
    std::string _cut_short;
    std::jthread _thread;  // last: started once everything above exists
};

/// Standard output for the summary: once a write fails (a reader that closed the pipe, as
/// `| head` does; SIGPIPE is ignored) the rest is dropped, and the check goes on to its reports
/// and exit status.
class Out {
public:
    __attribute__((format(printf, 2, 3))) void operator()(const char* format, ...)
    {
        if (std::ferror(stdout)) {
            return;
        }
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
    }
};

/// printable(), as a C string for printf.
struct Shown {
    explicit Shown(std::string_view raw) : text(printable(raw)) {}
    const char* c_str() const { return text.c_str(); }
    std::string text;
};

/// Prints "  ... and N more" once `shown` passed SUMMARY_LIMIT; true when the list ends there.
bool capped(Out& out, std::size_t& shown, std::size_t total, const char* where)
{
    if (++shown <= SUMMARY_LIMIT) {
        return false;
    }
    out("  ... and %zu more (%s)\n", total - SUMMARY_LIMIT, where);
    return true;
}

/// The section of what a re-check changed.
void print_changes(Out& out, const RecheckChanges& changes)
{
    out("%s: %lld URLs fetched again, %zu fixed, %zu newly broken, %zu answered otherwise, "
        "%zu new links\n",
        CHANGES_HEADING, static_cast<long long>(changes.fetched_again), changes.fixed.size(),
        changes.newly_broken.size(), changes.changed.size(), changes.new_links.size());
    const auto lists = changes.titled();
    for (const auto& [title, list] : lists) {
        if (list->empty()) {
            continue;
        }
        out("  %s (%zu):\n", title, list->size());
        std::size_t shown = 0;
        for (const Change& c : *list) {
            if (capped(out, shown, list->size(), "write a report with --report")) {
                break;
            }
            out("    %s -> %s  %s%s", Shown(describe_verdict(c.before)).c_str(),
                Shown(describe_verdict(c.after)).c_str(), Shown(c.url).c_str(),
                c.internal ? "" : "  (external)");
            if (list == &changes.new_links && !c.found_on.empty()) {
                out("  found on %s", Shown(c.found_on).c_str());
            }
            out("\n");
        }
    }
}

/// `text` escaped for the message of a GitHub Actions workflow command.
std::string command_data(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        out += c == '%' ? "%25" : c == '\r' ? "%0D" : c == '\n' ? "%0A" : std::string(1, c);
    }
    return out;
}

/// One GitHub Actions annotation for each broken link and linking page (an error when
/// --fail-on counts it, else a warning), and for each missing anchor.
void print_annotations(const ReportData& data)
{
    Out out;
    for (const BrokenLink& link : data.broken) {
        const char* level = counts_against(link, data.fail_on) ? "error" : "warning";
        const std::string what = describe_failure(link) + ": " + link.url;
        const auto pages = count_linking_pages(link.pages);
        if (pages.empty()) {
            out("::%s title=Broken link::%s\n", level, command_data(printable(what)).c_str());
        }
        for (const LinkingPageCount& page : pages) {
            out("::%s title=Broken link::%s linked from %s\n", level,
                command_data(printable(what)).c_str(), command_data(printable(page.url)).c_str());
        }
    }
    for (const MissingAnchor& a : data.missing_anchors) {
        out("::%s title=Missing anchor::%s links to %s#%s\n",
            data.fail_on.anchors ? "error" : "warning", command_data(printable(a.page)).c_str(),
            command_data(printable(a.target)).c_str(), command_data(printable(a.fragment)).c_str());
    }
    std::fflush(stdout);
}

/// Terminal colours for the summary, empty when it is not for a terminal.
struct Colours {
    const char* bad = "";
    const char* warn = "";
    const char* off = "";

    /// On a terminal, unless NO_COLOR is set (and not empty).
    static Colours wanted()
    {
        const char* no_colour = std::getenv("NO_COLOR");
        if (!isatty(STDOUT_FILENO) || (no_colour != nullptr && *no_colour != '\0')) {
            return {};
        }
        return {"\x1b[31m", "\x1b[33m", "\x1b[0m"};
    }
};

void print_summary(const ReportData& data, const CheckOptions& o, bool stopped)
{
    Out out;
    const Colours colour = Colours::wanted();
    const CrawlHeader& h = data.crawl;
    out("%s: %s", Shown(h.seed).c_str(),
        stopped ? "stopped" : (h.outcome.empty() ? "done" : Shown(h.outcome).c_str()));
    if (h.duration_s) {
        out(" in %lld s", static_cast<long long>(*h.duration_s));
    }
    out("\n  %lld pages fetched, %lld URLs (%lld internal, %lld external)\n",
        static_cast<long long>(h.pages_fetched), static_cast<long long>(h.total),
        static_cast<long long>(h.internal), static_cast<long long>(h.external));
    if (o.crawl.request.insecure) {
        out("  TLS certificates and host names not verified (--insecure)\n");
    }
    if (!o.accept.empty()) {
        out("  statuses accepted as fine: %s (--accept)\n", to_string(o.accept).c_str());
    }
    const StatusCounts& c = data.counts;
    out("  2xx %lld, 3xx %lld, 4xx %lld, 5xx %lld, failed %lld, ", static_cast<long long>(c.s2xx),
        static_cast<long long>(c.s3xx), static_cast<long long>(c.s4xx),
        static_cast<long long>(c.s5xx), static_cast<long long>(c.failed));
    if (c.other > 0) {
        out("other %lld, ", static_cast<long long>(c.other));
    }
    if (c.robots > 0) {
        out("disallowed by robots.txt %lld, ", static_cast<long long>(c.robots));
    }
    out("not checked %lld\n", static_cast<long long>(c.not_checked));
    const ResultCounts totals = result_counts(data);
    if (totals.broken + totals.missing_anchors + totals.disallowed > 0) {
        out("  failing the check: %zu (--fail-on %s)\n", totals.failures,
            data.fail_on.names().c_str());
    }
    if (data.changes) {
        print_changes(out, *data.changes);
    }
    if (!data.broken.empty()) {
        out("%sBroken links (%zu):%s\n", colour.bad, totals.broken, colour.off);
    }
    std::size_t shown = 0;
    for (const BrokenLink& link : data.broken) {
        if (capped(out, shown, data.broken.size(), "write a report with --report")) {
            break;
        }
        out("  %s%s%s  %s%s\n", colour.bad, Shown(describe_failure(link)).c_str(), colour.off,
            Shown(link.url).c_str(), link.internal ? "" : "  (external)");
        // A page that links to the target several times (with other fragments) is one line.
        for (const LinkingPageCount& page : count_linking_pages(link.pages)) {
            out("      linked from %s (%s)\n", Shown(page.url).c_str(),
                Shown(page.kind_and_count()).c_str());
        }
    }
    if (!data.missing_anchors.empty()) {
        out("%sMissing anchors (%zu):%s\n", colour.warn, totals.missing_anchors, colour.off);
        shown = 0;
        for (const MissingAnchor& a : data.missing_anchors) {
            if (capped(out, shown, data.missing_anchors.size(), "write a report with --report")) {
                break;
            }
            out("  %s links to %s#%s\n", Shown(a.page).c_str(), Shown(a.target).c_str(),
                Shown(a.fragment).c_str());
        }
    }
    if (o.warn_redirects && !data.redirected.empty()) {
        out("Redirected (%zu, warnings):\n", data.redirected.size());
        shown = 0;
        for (const RedirectedUrl& r : data.redirected) {
            if (capped(out, shown, data.redirected.size(), "the JSON report lists them all")) {
                break;
            }
            out("  %s%s%s\n", Shown(r.url).c_str(), r.final_url.empty() ? "" : " -> ",
                Shown(r.final_url).c_str());
        }
    }
    if (!h.cut_short.empty()) {
        out("Cut short by %s: %lld URLs not checked.\n", h.cut_short.c_str(),
            static_cast<long long>(c.not_checked));
    }
    if (stopped) {
        out("Interrupted: the rest stays queued; --resume continues the crawl.\n");
    }
    for (const std::string& note : data.notes) {
        out("Note: %s\n", note.c_str());
    }
    std::fflush(stdout);
}

/// Why `seed` cannot start a crawl, "" when it can.
std::string seed_problem(const std::string& seed)
{
    const auto normalized = normalize_url(seed, seed);
    const auto parts = split_url(seed);
    if (!normalized || !parts || (parts->scheme != "http" && parts->scheme != "https") ||
        seed.find("://") == std::string::npos) {
        return "Invalid root URL " + seed + ": expected an http:// or https:// URL";
    }
    // The port, if the network location names one: after the last ':' that follows the host
    // (an IPv6 address is in brackets) and the user information.
    std::string_view netloc = parts->netloc;
    if (const std::size_t at = netloc.rfind('@'); at != std::string_view::npos) {
        netloc.remove_prefix(at + 1);
    }
    const std::size_t colon = netloc.rfind(':');
    if (colon == std::string_view::npos || netloc.find(']', colon) != std::string_view::npos ||
        colon + 1 == netloc.size()) {
        return {};
    }
    const std::string_view port = netloc.substr(colon + 1);
    long long number = 0;
    for (const char c : port) {
        if (c < '0' || c > '9' || number > 65535) {
            number = 65536;
            break;
        }
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) {
        return "Invalid root URL " + seed + ": port " + std::string(port) +
               " is not between 1 and 65535";
    }
    return {};
}

/// Reads what the seed URL stands for: the URLs of --urls-from and --sitemap (the first is the
/// seed), or a
/// folder, served in `folder` and checked as the site it is published as. Says on stderr why
/// it cannot be read.
bool take_inputs(CheckOptions& o, std::optional<FolderSite>& folder)
{
    if (!o.urls_from.empty() || !o.sitemaps.empty()) {
        try {
            std::vector<std::string> urls;
            if (!o.urls_from.empty()) {
                urls = read_url_list(o.urls_from);
            }
            for (const std::string& sitemap : o.sitemaps) {
                std::vector<std::string> more = read_sitemap(sitemap, o.crawl);
                urls.insert(urls.end(), more.begin(), more.end());
            }
            o.url = urls.front();
            o.more_seeds.assign(std::make_move_iterator(urls.begin() + 1),
                                std::make_move_iterator(urls.end()));
        } catch (const SeedsError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", mask_passwords_in_text(e.what()).c_str());
            return false;
        }
        if (!o.follow) {
            o.crawl.max_depth = 0;  // each URL checked, its page not crawled
        }
    }
    if (!o.folder.empty()) {
        folder.emplace(o.folder);
        o.url = o.site_url;
        o.crawl.request.url_map = {{o.site_url, folder->url()}};
    }
    return true;
}

/// Whether the check can start: the seed of a new crawl is one, and every report can be
/// written (found now, not after the whole crawl). Says why not on stderr.
bool ready_to_check(const CheckOptions& o)
{
    if (o.mode == CheckMode::crawl) {
        if (const std::string problem = seed_problem(o.url); !problem.empty()) {
            std::fprintf(stderr, "sitelark-check: %s\n", problem.c_str());
            return false;
        }
    }
    for (const std::string& path : o.reports) {
        try {
            check_report_path(path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            return false;
        }
    }
    return true;
}

/// The signal that interrupted the check, and the crawl it stops; shared with the signal
/// watcher's thread.
struct Interruption {
    std::atomic<int> number{0};
    std::mutex mutex;
    CrawlRun* running = nullptr;

    void set_running(CrawlRun* run)
    {
        std::lock_guard lock(mutex);
        running = run;
    }
    /// The exit status of a check that ends now for want of a catalogue or a crawl.
    int cannot_run_status() const
    {
        return number.load() != 0 ? 128 + number.load() : EXIT_CANNOT_RUN;
    }
};

/// Readies the catalogue for the run: emptied for a fresh crawl, refused when it holds links and
/// none was asked for; for --resume and --recheck, the stored settings taken and the seed and
/// the URLs to fetch again found. Returns an exit status when the run cannot go on (said on
/// stderr).
std::optional<int> prepare_crawl(LinkDB& db, CheckOptions& o, std::string& seed,
                                 std::vector<std::string>& urls)
{
    seed = with_login(o.url, o.user);
    if (o.mode == CheckMode::crawl) {
        // The catalogue is the set of links seen: a link stored by an earlier crawl would not be
        // fetched again, so a new crawl needs an empty one. What is there is deleted only when
        // asked for (--resume and --recheck continue it).
        if (o.fresh) {
            db.reset();
        } else if (!db.empty()) {
            std::fprintf(stderr,
                         "sitelark-check: the catalogue %s already holds links: --fresh deletes "
                         "them and their history before the crawl, --resume or --recheck "
                         "continue its crawl, and --db FILE crawls into another catalogue\n",
                         o.db.c_str());
            return EXIT_CANNOT_RUN;
        }
        urls = o.more_seeds;  // the other URLs of a list, enqueued after the seed
    } else {
        // The crawl continued with its own settings.
        if (const auto newest = LinkGraph(db).newest_crawl()) {
            if (const std::string refused = continue_with(o, newest->settings); !refused.empty()) {
                std::fprintf(stderr, "sitelark-check: %s\n", refused.c_str());
                return EXIT_USAGE;
            }
        }
        const ReportData before = load_report(db, {std::nullopt, 0, false, false});
        seed = with_login(before.crawl.seed, o.user);
        if (o.mode == CheckMode::recheck_broken) {
            urls = LinkGraph(db).broken_urls();
        } else if (o.mode == CheckMode::recheck_all) {
            urls = LinkGraph(db).visited_urls();
        }
        if (o.mode != CheckMode::resume && urls.empty()) {
            std::fprintf(stderr, "sitelark-check: nothing to re-check in %s\n", o.db.c_str());
        }
    }
    if (!o.headers_everywhere) {
        o.crawl.request.header_origins = {origin_of(seed)};
        for (const std::string& url : o.more_seeds) {
            o.crawl.request.header_origins.push_back(origin_of(url));
        }
    }
    return std::nullopt;
}

/// How a watched crawl ended.
struct CrawlEnd {
    std::exception_ptr failure;
    std::string catalogue_failure;
    std::string cut_short;
};

/// Runs the crawl and watches it until it ends: the progress line, a signal, a catalogue that
/// cannot store pages.
CrawlEnd watch_crawl(LinkDB& db, const CheckOptions& o, const std::string& seed,
                     const std::vector<std::string>& urls, Interruption& interruption,
                     Clock::time_point began)
{
    ProgressLine progress(ProgressLine::wanted(o.quiet));
    CrawlEnd end;
    CrawlRun run(db, o, seed, urls);
    interruption.set_running(&run);
    if (interruption.number.load() != 0) {
        run.stop();
    }
    while (!run.wait(std::chrono::milliseconds(250))) {
        if (end.catalogue_failure.empty()) {
            // A catalogue that cannot store pages ends the check: its verdicts would be the
            // disk's, not the site's.
            end.catalogue_failure = run.catalogue_failure();
            if (!end.catalogue_failure.empty()) {
                run.stop();
            }
        }
        if (!progress.enabled()) {
            continue;  // the counts scan the whole catalogue: only for the line
        }
        // Errors are the broken links found so far, 4xx and 5xx too.
        progress.update(db.counts().visited, static_cast<std::int64_t>(run.queued()),
                        db.broken_count(), Clock::now() - began);
    }
    progress.clear();
    interruption.set_running(nullptr);
    end.failure = run.failure();
    end.catalogue_failure = run.catalogue_failure();
    end.cut_short = run.cut_short();
    return end;
}

/// Crawls (unless only reporting): the catalogue readied, locked for the crawl and watched.
/// Returns an exit status when the check ends here; `cut_short` names the budget that ended the
/// crawl early.
std::optional<int> crawl(LinkDB& db, CheckOptions& o, Interruption& interruption,
                         Clock::time_point began, std::string& cut_short)
{
    if (db.read_only()) {
        std::fprintf(stderr,
                     "sitelark-check: the catalogue %s is read-only: it can be reported "
                     "(--report-only), not crawled into\n",
                     o.db.c_str());
        return EXIT_CANNOT_RUN;
    }
    // One crawl at a time per catalogue, across processes: held until the crawl ends.
    std::optional<CrawlLock> crawl_lock;
    try {
        crawl_lock.emplace(o.db);
    } catch (const CrawlLockHeld& e) {
        std::fprintf(stderr,
                     "sitelark-check: %s; try again once it ends (--report-only reads the "
                     "catalogue meanwhile)\n",
                     e.what());
        return EXIT_CANNOT_RUN;
    }
    std::string seed;
    std::vector<std::string> urls;
    if (const auto refused = prepare_crawl(db, o, seed, urls)) {
        return refused;
    }
    std::shared_ptr<ResultCache> cache;
    if (o.cache_max_age.count() > 0) {
        // The seed's network location, without a login, is what the crawl calls internal.
        const std::string netloc = split_url(seed) ? split_url(seed)->netloc : std::string();
        cache = std::make_shared<ResultCache>(o.db, fold_lower(netloc.substr(netloc.find('@') + 1)),
                                              o.cache_max_age);
        o.crawl.cache = cache;
    }
    const CrawlEnd end = watch_crawl(db, o, seed, urls, interruption, began);
    if (cache) {
        cache->save();  // what this crawl got, also when it was cut short
    }
    if (end.failure) {
        std::rethrow_exception(end.failure);
    }
    if (!end.catalogue_failure.empty()) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: the crawl could not be stored: %s\n",
                     o.db.c_str(), end.catalogue_failure.c_str());
        return interruption.cannot_run_status();
    }
    cut_short = end.cut_short;
    return std::nullopt;
}

/// What this run knows of its crawl, for a catalogue that records no crawls.
void fill_header(CrawlHeader& h, const CheckOptions& o, const std::string& started,
                 Clock::time_point began, bool interrupted)
{
    h.seed = o.url.empty() ? h.seed : mask_password(o.url);
    h.kind = o.mode == CheckMode::resume  ? "resume"
             : o.mode == CheckMode::crawl ? "crawl"
                                          : "recheck";
    h.started = started;
    h.ended = utc_now();
    h.duration_s = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
    h.outcome = interrupted ? "stopped" : "finished";
    h.settings = settings_of(o);
}

/// The summary, the annotations and the reports of the catalogue, and the exit status.
int report(LinkDB& db, const CheckOptions& o, int interrupted, bool crawled,
           const std::string& started, Clock::time_point began, const std::string& cut_short)
{
    // Without a summary or a report, only what decides the exit status is read.
    const bool shown = !o.quiet || !o.reports.empty() || o.format == OutputFormat::github;
    ReportData data =
        load_report(db, {std::nullopt, 10, o.anchors && (shown || o.fail_on.anchors), shown});
    data.fail_on = o.fail_on;
    apply_accepted(data, o.accept);  // the verdict of this check, in everything it writes
    if (crawled && data.crawl.started.empty()) {
        fill_header(data.crawl, o, started, began, interrupted != 0);
    }
    if (interrupted == 0) {
        data.crawl.cut_short = cut_short;
    }
    if (!o.quiet) {
        print_summary(data, o, interrupted != 0);
        if (const auto* cache = dynamic_cast<const ResultCache*>(o.crawl.cache.get())) {
            std::printf("  %zu external URLs answered from the cache (--cache-max-age)\n",
                        cache->hits());
            std::fflush(stdout);
        }
    }
    if (o.format == OutputFormat::github) {
        print_annotations(data);
    }
    bool reports_written = true;
    for (const std::string& path : o.reports) {
        try {
            write_report(data, path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            reports_written = false;
        }
    }
    if (interrupted != 0) {
        return 128 + interrupted;
    }
    if (!reports_written) {
        return EXIT_CANNOT_RUN;
    }
    // Broken links found are the verdict even when not everything was checked.
    if (check_fails(data)) {
        return EXIT_BROKEN;
    }
    return data.crawl.cut_short.empty() ? EXIT_CLEAN : EXIT_CUT_SHORT;
}

/// --report-only over several catalogues: each read as it is, one summary each, one report of
/// every site; the check fails when any site's does.
int report_fleet(const CheckOptions& o)
{
    std::vector<std::string> names{o.db};
    names.insert(names.end(), o.more_dbs.begin(), o.more_dbs.end());
    const bool shown = !o.quiet || !o.reports.empty() || o.format == OutputFormat::github;
    std::vector<ReportData> sites;
    sites.reserve(names.size());
    for (const std::string& name : names) {
        if (!std::filesystem::exists(name)) {
            std::fprintf(stderr, "sitelark-check: no catalogue at %s\n", name.c_str());
            return EXIT_CANNOT_RUN;
        }
        try {
            LinkDB db(name, LinkDB::Access::read_only, [&](const std::string& message) {
                std::fprintf(stderr, "sitelark-check: %s: %s\n", name.c_str(), message.c_str());
            });
            sites.push_back(load_report(
                db, {std::nullopt, 10, o.anchors && (shown || o.fail_on.anchors), shown}));
        } catch (const DatabaseError& e) {
            std::fprintf(stderr, "sitelark-check: catalogue %s: %s\n", name.c_str(), e.what());
            return EXIT_CANNOT_RUN;
        }
        sites.back().fail_on = o.fail_on;
        apply_accepted(sites.back(), o.accept);
    }
    std::vector<SiteReport> fleet;
    std::size_t failing = 0;
    for (std::size_t i = 0; i < sites.size(); ++i) {
        fleet.push_back({names[i], &sites[i]});
        failing += check_fails(sites[i]) ? 1 : 0;
        if (!o.quiet) {
            std::printf("%s[%s]\n", i == 0 ? "" : "\n", Shown(names[i]).c_str());
            print_summary(sites[i], o, false);
        }
        if (o.format == OutputFormat::github) {
            print_annotations(sites[i]);
        }
    }
    if (!o.quiet) {
        std::printf("\n%zu sites, %zu failing the check\n", sites.size(), failing);
        std::fflush(stdout);
    }
    bool reports_written = true;
    for (const std::string& path : o.reports) {
        try {
            write_fleet_report(fleet, path);
        } catch (const ReportError& e) {
            std::fprintf(stderr, "sitelark-check: %s\n", e.what());
            reports_written = false;
        }
    }
    if (!reports_written) {
        return EXIT_CANNOT_RUN;
    }
    return failing > 0 ? EXIT_BROKEN : EXIT_CLEAN;
}

}  // namespace

int run_check(const CheckOptions& requested)
{
    CheckOptions o = requested;
    Interruption interruption;
    SignalWatcher signals([&](int number) {
        interruption.number.store(number);
        std::lock_guard lock(interruption.mutex);
        if (interruption.running) {
            interruption.running->stop();
            interruption.running->wake();
        }
    });

    try {
        std::optional<FolderSite> folder;
        if (!take_inputs(o, folder) || !ready_to_check(o)) {
            return EXIT_CANNOT_RUN;
        }
        if (!o.more_dbs.empty()) {
            return report_fleet(o);
        }
        if (o.mode != CheckMode::crawl && !std::filesystem::exists(o.db)) {
            std::fprintf(stderr, "sitelark-check: no catalogue at %s\n", o.db.c_str());
            return EXIT_CANNOT_RUN;
        }
        raise_descriptor_limit();
        limit_malloc_arenas();
        init_http_library();
        // Reporting changes nothing in the file: another program's database, an empty file or a
        // catalogue made before the crawl history are read as they are, or refused.
        LinkDB db(o.db,
                  o.mode == CheckMode::report_only ? LinkDB::Access::read_only
                                                   : LinkDB::Access::read_write,
                  [](const std::string& message) {
                      std::fprintf(stderr, "sitelark-check: %s\n", message.c_str());
                  });
        const std::string started = utc_now();
        const Clock::time_point began = Clock::now();
        std::string cut_short;
        const bool crawls = o.mode != CheckMode::report_only;
        if (crawls) {
            if (const auto status = crawl(db, o, interruption, began, cut_short)) {
                return *status;
            }
        }
        return report(db, o, interruption.number.load(), crawls, started, began, cut_short);
    } catch (const DatabaseError& e) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: %s\n", o.db.c_str(), e.what());
    } catch (const SettingsError& e) {
        std::fprintf(stderr, "sitelark-check: catalogue %s: the crawl cannot be continued: %s\n",
                     o.db.c_str(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sitelark-check: %s\n", mask_passwords_in_text(e.what()).c_str());
    }
    return interruption.cannot_run_status();
}

}  // namespace sitelark
