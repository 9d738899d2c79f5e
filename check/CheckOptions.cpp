#include "check/CheckOptions.h"

#include "catalogue/OutputTarget.h"
#include "report/ReportFile.h"

#include <re2/re2.h>
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace sitelark {

namespace {

constexpr const char* FOOTER = R"(Exit status:
  0  nothing counted as broken (see --fail-on)
  1  something counted as broken (also when the crawl was cut short)
  2  usage error: a bad flag or value, or a report that would replace the catalogue
     (or one of its files) or a file that is not a regular file
  3  the check could not run: the catalogue cannot be opened, written or is not one,
     it already holds links (start over with --fresh, continue with --resume or
     --recheck, or use another --db), another process is crawling into it, the
     seed is refused, or a report cannot be written
  4  nothing counted as broken, but --time-limit or --max-urls cut the crawl short
     before everything was checked
  129, 130, 143  interrupted by SIGHUP, SIGINT (Ctrl+C) or SIGTERM; the crawl's rows stay
     queued and --resume continues it

--resume and --recheck continue the catalogue's crawl with the settings it was stored with.
Given with them, --depth, --external, --robots, --include, --exclude or --user-agent with
another value than stored is refused (exit 2): they decide what is checked. --workers,
--rate, --retries, --max-retry-after, --timeout, --time-limit and --max-urls apply to the
run (said on stderr). A re-check checks the new links it finds, and an interrupted one is
continued by --resume.

Examples:
  sitelark-check https://example.org/ --report links.html
  sitelark-check --fresh --db site.db https://example.org/
  sitelark-check --db site.db --recheck broken --fail-on 4xx,5xx --report report.xml
  sitelark-check --report-only --db site.db --report report.md)";

/// The flags of the settings a crawl records.
constexpr const char* CRAWL_SETTINGS[] = {
    "--workers",    "--depth",           "--external", "--robots",  "--rate",
    "--retries",    "--max-retry-after", "--include",  "--exclude", "--max-urls",
    "--time-limit", "--user-agent",      "--timeout"};

/// Accepts an RE2 pattern, naming RE2's complaint otherwise.
const CLI::Validator RE2_PATTERN(
    [](const std::string& pattern) {
        RE2::Options options;
        options.set_log_errors(false);
        const RE2 re(pattern, options);
        return re.ok() ? std::string() : "bad pattern " + pattern + " (" + re.error() + ")";
    },
    "RE2", "RE2 pattern");

/// A finite number from `low` to `high` (`range` says them as the help does), or 0 when `zero`
/// is allowed. NaN passes CLI11's ranges, as every comparison with it is false.
CLI::Validator finite_range(double low, double high, bool zero, const std::string& range)
{
    return CLI::Validator(
        [=](const std::string& text) {
            double value = 0;
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) ||
                ((value < low || value > high) && !(zero && value == 0))) {
                return "Value " + text + " is not " + (zero ? "0 or " : "") + "a number from " +
                       range;
            }
            return std::string();
        },
        "NUMBER", "finite range");
}

const CLI::Validator REPORT_FILE(
    [](const std::string& path) {
        return report_format_for(path) ? std::string()
                                       : path +
                                             " has no report extension (.html, .htm, .md, "
                                             ".csv, .json, .xml)";
    },
    "FILE", "report file");

/// Accepts a header's value: a line break would end the header's line and add headers of the
/// rest to every request.
const CLI::Validator HEADER_VALUE(
    [](const std::string& value) {
        return is_header_value(value) ? std::string()
                                      : "holds a line break (CR or LF), which would add headers "
                                        "to every request";
    },
    "TEXT", "header value");

}  // namespace

ParsedCommandLine parse_command_line(int argc, char** argv)
{
    CheckOptions o;
    o.crawl.external = ExternalLinks::check;
    o.crawl.obey_robots = true;

    CLI::App app{"Checks the links of a web site and reports the broken ones.", "sitelark-check"};
    app.footer(FOOTER);
    app.get_formatter()->column_width(34);

    app.add_option("URL", o.url, "The seed: the crawl starts here and stays on its host");
    bool resume_flag = false;
    auto* resume =
        app.add_flag("--resume", resume_flag,
                     "Continue the catalogue's newest crawl (or re-check) where it stopped, "
                     "with its settings");
    std::string recheck;
    auto* recheck_opt =
        app.add_option("--recheck", recheck,
                       "Visit again all URLs of the catalogue, or only the broken ones (default), "
                       "with the crawl's settings; new links found are checked")
            ->expected(0, 1)
            ->check(CLI::IsMember({"all", "broken"}));
    bool report_only_flag = false;
    auto* report_only = app.add_flag("--report-only", report_only_flag,
                                     "Crawl nothing: report what the catalogue holds");
    auto* fresh = app.add_flag("--fresh", o.fresh,
                               "Delete the catalogue's links and crawl history, then crawl URL "
                               "(without it, a catalogue that holds links is refused)");
    resume->excludes(recheck_opt)->excludes(report_only)->excludes(fresh);
    recheck_opt->excludes(report_only)->excludes(fresh);
    report_only->excludes(fresh);

    app.add_option("--db", o.db, "The catalogue file")
        ->check(CLI::Validator(
            [](const std::string& path) {
                return path.empty() ? std::string("an empty path names no file") : std::string();
            },
            "FILE", "file"))
        ->capture_default_str();
    app.add_option("--workers", o.crawl.workers, "Parallel requests")
        ->check(CLI::Range(1, MAX_WORKERS))
        ->capture_default_str();
    app.add_option("--depth", o.crawl.max_depth, "Deepest link depth followed")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    std::string external = "check";
    app.add_option("--external", external,
                   "Links to other hosts: catalogue only, check their status, or crawl them")
        ->check(CLI::IsMember({"ignore", "check", "follow"}))
        ->capture_default_str();
    std::string robots = "obey";
    app.add_option("--robots", robots, "Whether robots.txt is read and obeyed")
        ->check(CLI::IsMember({"obey", "ignore"}))
        ->capture_default_str();
    app.add_option("--rate", o.crawl.max_rate,
                   "Requests a second per host (0.001 to 1000000), 0 for no limit")
        ->check(finite_range(0.001, 1e6, true, "0.001 to 1000000"))
        ->capture_default_str();
    app.add_option("--retries", o.crawl.retries, "Retries of a request answered 429 or 503")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    std::int64_t retry_after = o.crawl.max_retry_after.count();
    app.add_option("--max-retry-after", retry_after, "Longest Retry-After honoured, in seconds")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{86400}))
        ->capture_default_str();
    app.add_option("--include", o.crawl.include,
                   "Follow only URLs matching this RE2 pattern (repeatable)")
        ->allow_extra_args(false)
        ->check(RE2_PATTERN);
    app.add_option("--exclude", o.crawl.exclude,
                   "Skip URLs matching this RE2 pattern entirely (repeatable)")
        ->allow_extra_args(false)
        ->check(RE2_PATTERN);
    app.add_option("--max-urls", o.crawl.max_urls,
                   "Stop after cataloguing this many URLs, 0 for no limit")
        ->check(CLI::Range(std::int64_t{0}, INT64_MAX))
        ->capture_default_str();
    std::int64_t time_limit = 0;
    app.add_option("--time-limit", time_limit, "Stop the crawl after this many seconds, 0 for none")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{31536000}))
        ->capture_default_str();
    app.add_option("--user-agent", o.crawl.user_agent,
                   "The User-Agent header sent (no line breaks)")
        ->check(HEADER_VALUE)
        ->capture_default_str();
    double timeout = 3;
    app.add_option("--timeout", timeout,
                   "Seconds a transfer may go without receiving a byte before it fails (0.1 to "
                   "3600)")
        ->check(finite_range(0.1, 3600.0, false, "0.1 to 3600"))
        ->capture_default_str();

    std::vector<std::string> fail_on{"4xx", "5xx", "failed", "other"};
    app.add_option("--fail-on", fail_on,
                   "What makes the exit status 1: a comma-separated list of 4xx, 5xx, failed, "
                   "other (a status outside 100-599), anchors, robots (URLs robots.txt "
                   "disallows)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"4xx", "5xx", "failed", "other", "anchors", "robots"}))
        ->capture_default_str();
    app.add_flag("--warn-redirects", o.warn_redirects, "List redirected links as warnings");
    bool no_anchors = false;
    app.add_flag("--no-anchors", no_anchors, "Do not check #fragments against their pages");
    app.add_option("--report", o.reports,
                   "Write a report; the extension picks the format: .html, .md, .csv, .json, "
                   ".xml (JUnit) (repeatable)")
        ->allow_extra_args(false)
        ->check(REPORT_FILE);
    app.add_flag("-q,--quiet", o.quiet, "No progress line and no summary; only errors");
    app.set_version_flag("--version", "sitelark-check 1.0");

    try {
        app.parse(argc, argv);
        for (const char* name : CRAWL_SETTINGS) {
            if (app.get_option(name)->count() > 0) {
                o.given.insert(name);
            }
        }
        if (o.url.empty() && resume->count() == 0 && recheck_opt->count() == 0 &&
            report_only->count() == 0) {
            throw CLI::RequiredError("URL (or --resume, --recheck, --report-only)");
        }
        if (!o.url.empty() &&
            (resume->count() > 0 || recheck_opt->count() > 0 || report_only->count() > 0)) {
            throw CLI::ValidationError("URL", o.url + " given with " +
                                                  (resume->count() > 0        ? "--resume"
                                                   : recheck_opt->count() > 0 ? "--recheck"
                                                                              : "--report-only") +
                                                  ", which continue the catalogue's crawl");
        }
        // A report replaces its file whole: never the catalogue, nor a pipe, device or folder.
        for (const std::string& report : o.reports) {
            switch (classify_output_target(report, o.db)) {
            case OutputTarget::writable:
                break;
            case OutputTarget::catalogue:
                throw CLI::ValidationError(
                    "--report", report + " is the catalogue " + o.db + " or one of its files");
            case OutputTarget::not_regular:
                throw CLI::ValidationError("--report", report + " is not a regular file");
            }
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return {std::nullopt, EXIT_CLEAN};
    } catch (const CLI::CallForVersion&) {
        std::cout << "sitelark-check 1.0\n";
        return {std::nullopt, EXIT_CLEAN};
    } catch (const CLI::ParseError& e) {
        std::cerr << "sitelark-check: " << e.what() << "\nRun sitelark-check --help for usage.\n";
        return {std::nullopt, EXIT_USAGE};
    }

    if (resume->count() > 0) {
        o.mode = CheckMode::resume;
    } else if (recheck_opt->count() > 0) {
        o.mode = recheck == "all" ? CheckMode::recheck_all : CheckMode::recheck_broken;
    } else if (report_only->count() > 0) {
        o.mode = CheckMode::report_only;
    }
    o.crawl.external = external == "ignore"   ? ExternalLinks::ignore
                       : external == "follow" ? ExternalLinks::follow
                                              : ExternalLinks::check;
    o.crawl.obey_robots = robots == "obey";
    o.crawl.max_retry_after = std::chrono::seconds(retry_after);
    o.crawl.time_limit = std::chrono::seconds(time_limit);
    o.crawl.stall_limit = std::chrono::milliseconds(static_cast<std::int64_t>(timeout * 1000));
    o.anchors = !no_anchors;
    o.fail_on = FailOn{false, false, false, false, false, false};
    for (const std::string& f : fail_on) {
        (f == "4xx"       ? o.fail_on.s4xx
         : f == "5xx"     ? o.fail_on.s5xx
         : f == "failed"  ? o.fail_on.failed
         : f == "other"   ? o.fail_on.other
         : f == "anchors" ? o.fail_on.anchors
                          : o.fail_on.robots) = true;
    }
    return {std::move(o), EXIT_CLEAN};
}

}  // namespace sitelark
