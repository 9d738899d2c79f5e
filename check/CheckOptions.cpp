/*
 * Turns the command line into CheckOptions, or into an exit status when there is nothing to run.
 * Parsing fills the options and a Flags; check_together then refuses combinations that no single
 * flag can judge and sorts out folder and catalogues, the ignore file adds its patterns, and
 * take_flags converts what is left. That order matters: the conversion assumes values that have
 * passed every check, and it runs outside the handlers that turn CLI11's errors into a usage
 * message.
 */
#include "check/CheckOptions.h"

#include "catalogue/OutputTarget.h"
#include "check/CheckFlags.h"
#include "check/ResultCache.h"
#include "report/Accepted.h"
#include "report/ReportFile.h"
#include "urls/UserInfo.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <utility>

namespace sitelark {

namespace {

/// The flags of the settings a crawl records.
constexpr const char* CRAWL_SETTINGS[] = {
    "--workers",    "--depth",           "--external", "--robots",  "--rate",
    "--retries",    "--max-retry-after", "--include",  "--exclude", "--max-urls",
    "--time-limit", "--user-agent",      "--timeout"};

/// Adds the patterns of the ignore file, when there is one, to the excluded ones; a pattern
/// that RE2 refuses throws CLI's ValidationError naming the file and line.
void read_ignore_file(CheckOptions& o, bool named)
{
    std::ifstream in(o.ignore_file);
    if (!in) {
        // A missing file is an error only when the user named it; the default one may be absent.
        if (named) {
            throw CLI::ValidationError("--ignore-file", o.ignore_file + " cannot be read");
        }
        return;
    }
    std::string line;
    // Counts skipped lines as well, so that the number in an error is the one an editor shows.
    for (int number = 1; std::getline(in, line); ++number) {
        // The carriage return counts as blank, so files with CRLF line ends work. A # opens a
        // comment only as the first character that is not blank; later in the line it belongs to
        // the pattern.
        const std::size_t begin = line.find_first_not_of(" \t\r");
        if (begin == std::string::npos || line[begin] == '#') {
            continue;
        }
        // Two blanks, "/tmp/" and a carriage return give begin 2 and a last character at 6, so 6 +
        // 1 - 2 = 5 characters are kept. The search from the end cannot fail, as the one from the
        // front found something.
        const std::string pattern = line.substr(begin, line.find_last_not_of(" \t\r") + 1 - begin);
        if (std::string problem = pattern_problem(pattern); !problem.empty()) {
            throw CLI::ValidationError(o.ignore_file + ":" + std::to_string(number), problem);
        }
        o.crawl.exclude.push_back(pattern);
    }
}

/// The checks across flags, after parsing; throws CLI's errors.
void check_together(const CLI::App& app, CheckOptions& o, const Flags& f)
{
    // Notes what was really given, since a value equal to the default would not show it. Each name
    // in the table must be a defined flag, because get_option throws for an unknown one.
    for (const char* name : CRAWL_SETTINGS) {
        if (app.get_option(name)->count() > 0) {
            o.given.insert(name);
        }
    }
    const bool continues = f.resume->count() > 0 || f.recheck->count() > 0;
    const bool listed = !o.urls_from.empty() || !o.sitemaps.empty();
    if (listed && (!o.url.empty() || continues || f.report_only->count() > 0)) {
        throw CLI::ValidationError(o.urls_from.empty() ? "--sitemap" : "--urls-from",
                                   "gives the URLs to check: no URL, --resume, --recheck or "
                                   "--report-only with it");
    }
    if (o.follow && !listed) {
        throw CLI::ValidationError("--follow", "is for the URLs of --urls-from or --sitemap");
    }
    if (o.url.empty() && !listed && !continues && f.report_only->count() == 0) {
        throw CLI::RequiredError(
            "URL (or --urls-from, --sitemap, --resume, --recheck, --report-only)");
    }
    if (!o.url.empty() && (continues || f.report_only->count() > 0)) {
        throw CLI::ValidationError("URL", o.url + " given with " +
                                              (f.resume->count() > 0    ? "--resume"
                                               : f.recheck->count() > 0 ? "--recheck"
                                                                        : "--report-only") +
                                              ", which continue the catalogue's crawl");
    }
    // Text with "://" is taken as a URL without a look at the disk.
    if (!o.url.empty() && o.url.find("://") == std::string::npos &&
        std::filesystem::is_directory(o.url)) {
        // Leaves the URL empty, so that the login check further down passes over a folder's path.
        o.folder = std::exchange(o.url, {});
        if (o.site_url.find('/', o.site_url.find("://") + 3) == std::string::npos) {
            o.site_url += '/';
        }
        if (!o.site_url.ends_with('/')) {
            throw CLI::ValidationError("--site-url", o.site_url + " must end with / (a folder)");
        }
    } else if (app.get_option("--site-url")->count() > 0) {
        throw CLI::ValidationError("--site-url", "is for a FOLDER given in place of a URL");
    }
    if (!o.user.empty() && !o.url.empty() && find_user_info(o.url)) {
        throw CLI::ValidationError("--user", "the URL names a login of its own");
    }
    if (!f.dbs.empty()) {
        o.db = f.dbs.front();
        o.more_dbs.assign(f.dbs.begin() + 1, f.dbs.end());
    }
    // Reads the text in Flags because take_flags has not yet set o.crawl.external.
    if (!f.cache_max_age.empty() && f.external == "follow") {
        throw CLI::ValidationError("--cache-max-age",
                                   "keeps no pages, so it cannot be used with --external follow");
    }
    if (!o.more_dbs.empty() && f.report_only->count() == 0) {
        throw CLI::ValidationError("--db", "several catalogues are for --report-only");
    }
    // A report replaces its file whole: never a catalogue, nor a pipe, device or folder.
    for (const std::string& report : o.reports) {
        // Each report is held against each catalogue, or against the default one when no --db was
        // given.
        for (const std::string& db : f.dbs.empty() ? std::vector<std::string>{o.db} : f.dbs) {
            switch (classify_output_target(report, db)) {
            case OutputTarget::writable:
                break;
            case OutputTarget::catalogue:
                throw CLI::ValidationError(
                    "--report", report + " is the catalogue " + db + " or one of its files");
            case OutputTarget::not_regular:
                throw CLI::ValidationError("--report", report + " is not a regular file");
            }
        }
    }
}

/// CheckOptions from what the flags gave.
void take_flags(CheckOptions& o, const Flags& f)
{
    // The flags exclude one another, so at most one branch applies; with none given the mode stays
    // as it was.
    if (f.resume->count() > 0) {
        o.mode = CheckMode::resume;
    } else if (f.recheck->count() > 0) {
        o.mode = f.recheck_value == "all" ? CheckMode::recheck_all : CheckMode::recheck_broken;
    } else if (f.report_only->count() > 0) {
        o.mode = CheckMode::report_only;
    }
    o.crawl.external = f.external == "ignore"   ? ExternalLinks::ignore
                       : f.external == "follow" ? ExternalLinks::follow
                                                : ExternalLinks::check;
    o.crawl.obey_robots = f.robots == "obey";
    o.crawl.max_retry_after = std::chrono::seconds(f.retry_after);
    o.crawl.time_limit = std::chrono::seconds(f.time_limit);
    // Seconds become whole milliseconds: 2.5 gives 2500, and anything finer is cut off.
    o.crawl.stall_limit = std::chrono::milliseconds(static_cast<std::int64_t>(f.timeout * 1000));
    o.crawl.request.proxy_from_environment = !f.no_proxy_environment;
    o.anchors = !f.no_anchors;
    if (!f.cache_max_age.empty()) {
        // The flag's validator has already parsed this text with success, so there is a value to
        // take.
        o.cache_max_age = *parse_max_age(f.cache_max_age);
    }
    const char* actions = std::getenv("GITHUB_ACTIONS");
    // getenv gives null for an unset variable, which must be ruled out before a string_view is
    // made of it.
    const bool in_actions = actions != nullptr && std::string_view(actions) == "true";
    o.format = f.format == "github" || (f.format.empty() && in_actions) ? OutputFormat::github
                                                                        : OutputFormat::text;
    if (!f.accept.empty()) {
        o.accept = *parse_accepted_statuses(f.accept);
    }
    // Cleared first, so that only the names in the list count; without the flag that list holds
    // the defaults from Flags.
    o.fail_on = FailOn{false, false, false, false, false, false};
    // The chain picks the member to set. Its last branch takes every name not tested before it, so
    // a new name without a branch would switch on robots.
    for (const std::string& name : f.fail_on) {
        (name == "4xx"       ? o.fail_on.s4xx
         : name == "5xx"     ? o.fail_on.s5xx
         : name == "failed"  ? o.fail_on.failed
         : name == "other"   ? o.fail_on.other
         : name == "anchors" ? o.fail_on.anchors
                             : o.fail_on.robots) = true;
    }
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, char** argv)
{
    CheckOptions o;
    o.crawl.external = ExternalLinks::check;
    o.crawl.obey_robots = true;
    Flags f;

    // Declared after `o` and `f`, because its options hold references to both.
    CLI::App app{"Checks the links of a web site and reports the broken ones.", "sitelark-check"};
    add_check_flags(app, o, f);

    // CLI11 reports help and version as exceptions derived from ParseError, so their handlers have
    // to stand before the general one.
    try {
        app.parse(argc, argv);
        check_together(app, o, f);
        // A mere report skips no URLs, so a bad ignore file does not stop it.
        if (f.report_only->count() == 0) {
            read_ignore_file(o, app.get_option("--ignore-file")->count() > 0);
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return {std::nullopt, EXIT_CLEAN};
    } catch (const CLI::CallForVersion&) {
        std::cout << "sitelark-check 1.0\n";
        return {std::nullopt, EXIT_CLEAN};
    } catch (const CLI::ParseError& e) {
        // The message can quote a URL or login from the command line, hence the masking.
        std::cerr << "sitelark-check: " << mask_passwords_in_text(e.what())
                  << "\nRun sitelark-check --help for usage.\n";
        return {std::nullopt, EXIT_USAGE};
    }
    take_flags(o, f);
    return {std::move(o), EXIT_CLEAN};
}

}  // namespace sitelark
