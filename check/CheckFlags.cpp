/*
 * Declares the command line for CLI11: the flags with their help, their defaults and the checks a
 * value must pass on its own. Values that need no conversion are bound straight to the
 * CheckOptions; the others wait as text or numbers in Flags until check_together and take_flags
 * read them. A validator answers with an empty string to accept a value and with a message to
 * refuse it. Two of them call the same parser whose result take_flags later dereferences without a
 * test, so each pair must stay in step.
 */
#include "check/CheckFlags.h"

#include "catalogue/OutputTarget.h"
#include "check/ResultCache.h"
#include "report/Accepted.h"
#include "report/ReportFile.h"

#include <re2/re2.h>

#include <cmath>
#include <filesystem>

namespace sitelark {

namespace {

// A macro rather than a constant, so that the name can be joined to the string literals of the
// --config help.
#define CONFIG_FILE "sitelark-check.toml"

// The statuses of an interrupted run are 128 plus the signal's number, as
// Interruption::cannot_run_status computes them: SIGHUP is 1, SIGINT 2 and SIGTERM 15, which gives
// 129, 130 and 143. A change to the statuses or to the checks across flags has to be made in this
// text too.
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

/// Accepts an RE2 pattern, naming RE2's complaint otherwise.
const CLI::Validator RE2_PATTERN(pattern_problem, "RE2", "RE2 pattern");

/// A finite number from `low` to `high` (`range` says them as the help does), or 0 when `zero`
/// is allowed. NaN passes CLI11's ranges, as every comparison with it is false.
CLI::Validator finite_range(double low, double high, bool zero, const std::string& range)
{
    // Captures by value, because the validator lives on in the option after this function's
    // parameters are gone.
    return CLI::Validator(
        [=](const std::string& text) {
            double value = 0;
            // The finite test comes before the range, so "nan" and "inf" are refused along with
            // text that is no number. With the limits of --rate, 0 passes through `zero` and
            // 0.0005 is refused; with those of --timeout, 0 is refused as well.
            if (!CLI::detail::lexical_cast(text, value) || !std::isfinite(value) ||
                ((value < low || value > high) && !(zero && value == 0))) {
                return "Value " + text + " is not " + (zero ? "0 or " : "") + "a number from " +
                       range;
            }
            return std::string();
        },
        "NUMBER", "finite range");
}

// Judges a report's path by its extension alone, while the command line is parsed, so that an
// unknown format is found before a crawl is spent on it.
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

/// The seed and what the run does with the catalogue.
void add_mode_options(CLI::App& app, CheckOptions& o, Flags& f)
{
    // Not marked as required, since a list, --resume, --recheck and --report-only do without it;
    // check_together demands it in the other cases and also decides whether the text names a
    // folder.
    app.add_option("URL", o.url,
                   "The seed: the crawl starts here and stays on its host; or a FOLDER of the "
                   "site's files (its index.html is the first page)");
    app.add_option("--urls-from", o.urls_from,
                   "Check the URLs listed in FILE (- for standard input), one a line, # for "
                   "comments; the first is the seed")
        ->type_name("FILE|-");
    app.add_option("--sitemap", o.sitemaps,
                   "Check the pages of this sitemap (sitemap.xml, a sitemap index, gzip too; a "
                   "URL or a file) as a list's (repeatable)")
        ->allow_extra_args(false)
        ->type_name("URL|FILE");
    app.add_flag(
        "--follow", o.follow,
        "With --urls-from or --sitemap: crawl the listed URLs' pages too (those on the first URL's "
        "host), rather than checking the URLs alone");
    app.add_option("--site-url", o.site_url,
                   "With a FOLDER: the address it is published at (https://example.org/); "
                   "links to it are checked against the folder's files")
        ->check(CLI::Validator(
            [](const std::string& url) {
                return (url.starts_with("http://") || url.starts_with("https://")) &&
                               url.find_first_of("?# \r\n") == std::string::npos
                           ? std::string()
                           : url + " is not an http:// or https:// address";
            },
            "URL", "site address"))
        ->capture_default_str();
    // The option's pointer is kept in Flags because the later steps ask its count() to learn
    // whether the flag was given.
    f.resume = app.add_flag("--resume", f.resume_flag,
                            "Continue the catalogue's newest crawl (or re-check) where it "
                            "stopped, with its settings");
    // The value may be left out: a bare --recheck leaves the text empty, and take_flags reads
    // everything but "all" as the broken links only.
    f.recheck = app.add_option("--recheck", f.recheck_value,
                               "Visit again all URLs of the catalogue, or only the broken ones "
                               "(default), with the crawl's settings; new links found are checked")
                    ->expected(0, 1)
                    ->check(CLI::IsMember({"all", "broken"}));
    f.report_only = app.add_flag("--report-only", f.report_only_flag,
                                 "Crawl nothing: report what the catalogue holds");
    auto* fresh = app.add_flag("--fresh", o.fresh,
                               "Delete the catalogue's links and crawl history, then crawl URL "
                               "(without it, a catalogue that holds links is refused)");
    // CLI11 applies an exclusion in both directions, so these six cover every pair of the four
    // flags. take_flags relies on it: it tests the modes one after another and would silently
    // prefer the first of two.
    f.resume->excludes(f.recheck)->excludes(f.report_only)->excludes(fresh);
    f.recheck->excludes(f.report_only)->excludes(fresh);
    f.report_only->excludes(fresh);
    // Collected in Flags, not in the options, because one flag may name several files. The list
    // stays empty when the flag is absent, and o.db then keeps the default that the help shows.
    app.add_option("--db", f.dbs,
                   "The catalogue file; with --report-only, several (--db a.db --db b.db) give "
                   "one report of every site")
        ->check(CLI::Validator(
            [](const std::string& path) {
                return path.empty() ? std::string("an empty path names no file") : std::string();
            },
            "FILE", "file"))
        ->allow_extra_args(false)  // one file per --db: a URL after it stays the URL
        ->default_str(o.db);
}

/// What the crawl checks and how fast.
void add_crawl_options(CLI::App& app, CheckOptions& o, Flags& f)
{
    app.add_option("--workers", o.crawl.workers, "Parallel requests")
        ->check(CLI::Range(1, MAX_WORKERS))
        ->capture_default_str();
    app.add_option("--depth", o.crawl.max_depth, "Deepest link depth followed")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    // Kept as text until take_flags turns it into the enum. That step treats every word other than
    // "ignore" and "follow" as "check", so a new word here needs a case there.
    app.add_option("--external", f.external,
                   "Links to other hosts: catalogue only, check their status, or crawl them")
        ->check(CLI::IsMember({"ignore", "check", "follow"}))
        ->capture_default_str();
    app.add_option("--robots", f.robots, "Whether robots.txt is read and obeyed")
        ->check(CLI::IsMember({"obey", "ignore"}))
        ->capture_default_str();
    // The 0 that lifts the limit lies outside the range and is let in by the `true` argument.
    app.add_option("--rate", o.crawl.max_rate,
                   "Requests a second per host (0.001 to 1000000), 0 for no limit")
        ->check(finite_range(0.001, 1e6, true, "0.001 to 1000000"))
        ->capture_default_str();
    app.add_option("--retries", o.crawl.retries, "Retries of a request answered 429 or 503")
        ->check(CLI::Range(0, 100))
        ->capture_default_str();
    // Filled from the options before the flag is defined, so that the help shows the real default
    // and take_flags writes the same value back when the flag is absent.
    f.retry_after = o.crawl.max_retry_after.count();
    app.add_option("--max-retry-after", f.retry_after, "Longest Retry-After honoured, in seconds")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{86400}))
        ->capture_default_str();
    // CLI11 lets an option bound to a vector take several values in a row. One value per flag
    // keeps a URL that follows a pattern from being read as another pattern.
    app.add_option("--include", o.crawl.include,
                   "Follow only URLs matching this RE2 pattern (repeatable)")
        ->allow_extra_args(false)
        ->check(RE2_PATTERN);
    app.add_option("--exclude", o.crawl.exclude,
                   "Skip URLs matching this RE2 pattern entirely (repeatable)")
        ->allow_extra_args(false)
        ->check(RE2_PATTERN);
    // No check that the file exists, because the default name may well be missing.
    // read_ignore_file refuses an unreadable file only when the flag was given.
    app.add_option("--ignore-file", o.ignore_file,
                   "RE2 patterns of URLs to skip, one a line (# for comments), added to "
                   "--exclude; used when the file is there")
        ->capture_default_str();
    // CLI::Range deduces one type from both bounds, so the zero is spelled as a 64-bit value to
    // match INT64_MAX.
    app.add_option("--max-urls", o.crawl.max_urls,
                   "Stop after cataloguing this many URLs, 0 for no limit")
        ->check(CLI::Range(std::int64_t{0}, INT64_MAX))
        ->capture_default_str();
    app.add_option("--time-limit", f.time_limit,
                   "Stop the crawl after this many seconds, 0 for none")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{31536000}))
        ->capture_default_str();
    app.add_option("--user-agent", o.crawl.user_agent,
                   "The User-Agent header sent (no line breaks)")
        ->check(HEADER_VALUE)
        ->capture_default_str();
    // Unlike --rate, this allows no 0. The lower bound also means that the conversion to whole
    // milliseconds in take_flags gives 100 at the least.
    app.add_option("--timeout", f.timeout,
                   "Seconds a transfer may go without receiving a byte before it fails (0.1 to "
                   "3600)")
        ->check(finite_range(0.1, 3600.0, false, "0.1 to 3600"))
        ->capture_default_str();
    // Stays text until take_flags parses it again. An empty text there means that the flag was not
    // given and no cache is wanted.
    app.add_option("--cache-max-age", f.cache_max_age,
                   "Keep the answers of external URLs in the catalogue and do not request them "
                   "again within this age (90s, 30m, 6h, 7d)")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return parse_max_age(text) ? std::string()
                                           : "a duration such as 30m, 6h or 7d, above 0";
            },
            "DURATION", "duration"));
}

/// Headers, cookies, login, TLS and proxy of the requests.
void add_request_options(CLI::App& app, CheckOptions& o, Flags& f)
{
    RequestOptions& r = o.crawl.request;
    app.add_option("--header", r.headers,
                   "Send this header with every request, 'Name: value' (repeatable)")
        ->allow_extra_args(false)
        ->check(CLI::Validator(
            [](const std::string& header) {
                // An empty problem is returned as it is, since any prefix would turn acceptance
                // into a refusal.
                const std::string problem = header_problem(header);
                return problem.empty() ? problem : "the header " + problem;
            },
            "'NAME: VALUE'", "header"));
    // Without this flag prepare_crawl confines the headers to the origin of the seed and those of
    // the further URLs of a list.
    app.add_flag("--headers-to-all-hosts", o.headers_everywhere,
                 "Send the --header headers to every host, not only the seed's scheme, host "
                 "and port");
    app.add_option("--cookies", r.cookie_file,
                   "Send the cookies of this Netscape-format cookie file, each to the hosts "
                   "and paths it names")
        ->check(CLI::ExistingFile);
    app.add_option("--user", o.user,
                   "Log in as NAME with PASSWORD (HTTP authentication), on the seed's scheme, "
                   "host and port only; the password is shown as ****")
        ->type_name("NAME[:PASSWORD]")
        ->check(CLI::Validator(
            [](const std::string& login) {
                // The test for an empty login comes first, because front() needs at least one
                // character. "ann" and "ann:pw" pass, ":pw" does not.
                return login.empty() || login.front() == ':' || !is_header_value(login)
                           ? std::string("needs a NAME, and no line break")
                           : std::string();
            },
            "NAME[:PASSWORD]", "login"));
    app.add_option("--cacert", r.ca_file,
                   "Trust the certificate authorities of this PEM file instead of the system's")
        ->check(CLI::ExistingFile);
    app.add_flag("--insecure", r.insecure,
                 "Do not verify TLS certificates and host names (said in the summary and "
                 "reports)");
    // Shares the header check only to keep line breaks out; whether the text is a usable proxy
    // address is not decided here.
    app.add_option("--proxy", r.proxy,
                   "Send every request through this proxy (http://HOST:PORT, socks5://...); "
                   "without it, http_proxy, https_proxy, all_proxy and no_proxy are honoured")
        ->check(HEADER_VALUE);
    // Stored as a negative, which take_flags turns round into proxy_from_environment.
    app.add_flag("--no-proxy-env", f.no_proxy_environment,
                 "Ignore the proxy variables of the environment");
}

/// What fails the check and what is written.
void add_output_options(CLI::App& app, CheckOptions& o, Flags& f)
{
    // The list is split at the commas before each name is checked. A given list replaces the
    // default one and does not add to it: --fail-on anchors alone no longer fails the check for a
    // 404. Each name accepted here needs its own branch in take_flags.
    app.add_option("--fail-on", f.fail_on,
                   "What makes the exit status 1: a comma-separated list of 4xx, 5xx, failed, "
                   "other (a status outside 100-599), anchors, robots (URLs robots.txt "
                   "disallows)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"4xx", "5xx", "failed", "other", "anchors", "robots"}))
        ->capture_default_str();
    // The comma is not a delimiter here: the whole list reaches parse_accepted_statuses as one
    // text, both in this check and in take_flags.
    app.add_option("--accept", f.accept,
                   "Statuses that count as fine, not broken, in the summary, every report and "
                   "the exit status: a comma-separated list of statuses and ranges "
                   "(200-299,403,429)")
        ->type_name("LIST")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return parse_accepted_statuses(text)
                           ? std::string()
                           : text +
                                 " is not a list of statuses and ranges from 100 to 999 "
                                 "(403,500-503)";
            },
            "LIST", "statuses"));
    app.add_flag("--warn-redirects", o.warn_redirects, "List redirected links as warnings");
    app.add_flag("--no-anchors", f.no_anchors, "Do not check #fragments against their pages");
    // Only the extension can be judged at this point. Whether the path would replace a catalogue
    // depends on --db, so check_together decides that after parsing.
    app.add_option("--report", o.reports,
                   "Write a report; the extension picks the format: .html, .md, .csv, .json, "
                   ".xml (JUnit) (repeatable)")
        ->allow_extra_args(false)
        ->check(REPORT_FILE);
    app.add_flag("-q,--quiet", o.quiet, "No progress line and no summary; only errors");
    // Shows no default value, as an empty text has a meaning of its own: take_flags then looks at
    // GITHUB_ACTIONS, while an explicit "text" wins over the environment.
    app.add_option("--format", f.format,
                   "The summary as text, or with a GitHub Actions annotation (::error) for "
                   "each broken link and linking page besides (the default when GITHUB_ACTIONS "
                   "is true)")
        ->check(CLI::IsMember({"text", "github"}));
}

}  // namespace

std::string pattern_problem(const std::string& pattern)
{
    RE2::Options options;
    // RE2 would otherwise log a bad pattern itself, besides the message returned here.
    options.set_log_errors(false);
    // Compiled only to learn whether RE2 accepts it; the object is dropped on return.
    const RE2 re(pattern, options);
    return re.ok() ? std::string() : "bad pattern " + pattern + " (" + re.error() + ")";
}

void add_check_flags(CLI::App& app, CheckOptions& o, Flags& f)
{
    app.footer(FOOTER);
    app.get_formatter()->column_width(34);
    // The groups only define options and read no values, so `o` and `f` must outlive the parsing
    // that fills them. Their order is the order of the flags in the help.
    add_mode_options(app, o, f);
    add_crawl_options(app, o, f);
    add_request_options(app, o, f);
    add_output_options(app, o, f);
    // parse_command_line prints its own copy of this text when the version is asked for, so the
    // two change together.
    app.set_version_flag("--version", "sitelark-check 1.0");
    // Keys of the file go through the same options and validators as flags and raise the same
    // count(). The checks across flags therefore treat a value from the file as given.
    app.set_config("--config", CONFIG_FILE,
                   "Read flags from this TOML file, each flag a key (workers = 4, fail-on = "
                   "[\"4xx\", \"5xx\"], insecure = true); " CONFIG_FILE
                   " is read when it is in the working folder. The command line wins")
        ->type_name("FILE");
    app.allow_config_extras(false);  // a key that is no flag is an error, not ignored
}

}  // namespace sitelark
