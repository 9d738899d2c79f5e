#pragma once

#include "catalogue/Broken.h"
#include "crawler/CrawlOptions.h"
#include "report/ReportData.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sitelark {

/// The exit statuses of sitelark-check.
enum ExitStatus : int {
    EXIT_CLEAN = 0,       ///< nothing counted as broken
    EXIT_BROKEN = 1,      ///< something counted as broken
    EXIT_USAGE = 2,       ///< a bad flag or value, a report that would replace the catalogue
    EXIT_CANNOT_RUN = 3,  ///< the catalogue cannot be opened, holds links, is in use, ...
    EXIT_CUT_SHORT = 4,   ///< nothing broken, but a budget ended the crawl before the end
};

/// What sitelark-check was asked to do.
enum class CheckMode { crawl, resume, recheck_all, recheck_broken, report_only };

/// How the summary is written: for a reader, or as GitHub Actions annotations besides.
enum class OutputFormat { text, github };

/// The command line, parsed.
struct CheckOptions {
    CheckMode mode = CheckMode::crawl;
    /// A crawl into a catalogue that holds links first deletes them and their history.
    bool fresh = false;
    std::string url;
    std::string db = "sitelark.db";
    /// The other catalogues of --report-only with several --db: one report over them all.
    std::vector<std::string> more_dbs;
    CrawlOptions crawl;
    FailOn fail_on;  ///< --fail-on: what makes the exit status 1
    /// --accept: statuses that are not broken in this check's summary, reports and verdict.
    AcceptedStatuses accept;
    /// --user: "NAME[:PASSWORD]" (as typed, not encoded) for the seed's scheme, host and port.
    std::string user;
    /// --headers-to-all-hosts: the --header headers go to every host, not the seed's alone.
    bool headers_everywhere = false;
    /// A folder of the site's files to check in place of a URL ("" for none): served on
    /// 127.0.0.1 and crawled as `site_url`.
    std::string folder;
    /// --site-url: the address the folder is published at; its absolute links to it are
    /// checked against the folder.
    std::string site_url = "http://localhost/";
    /// --urls-from: a file (or "-", standard input) listing URLs to check, "" for none.
    std::string urls_from;
    /// --sitemap: sitemaps (URLs or files) whose pages are checked as a list's are.
    std::vector<std::string> sitemaps;
    /// --follow: the listed URLs' pages are crawled too, not only checked.
    bool follow = false;
    /// The listed URLs after the first, which is `url` (read by run_check).
    std::vector<std::string> more_seeds;
    /// --ignore-file: RE2 patterns, one a line, added to --exclude ("" when it is not there).
    std::string ignore_file = ".sitelarkignore";
    /// --format: github when GITHUB_ACTIONS is "true" unless told.
    OutputFormat format = OutputFormat::text;
    /// --cache-max-age: external URLs answered within this age are not requested again; 0 for
    /// no cache.
    std::chrono::seconds cache_max_age{0};
    bool warn_redirects = false;
    bool anchors = true;
    std::vector<std::string> reports;
    bool quiet = false;
    /// The crawl settings given on the command line ("--depth", "--workers", ...): --resume
    /// and --recheck take the others from the crawl they continue.
    std::set<std::string> given;
};

/// The outcome of parsing: options to run with, or a status to exit with at once (after --help,
/// or a usage error whose message has been printed).
struct ParsedCommandLine {
    std::optional<CheckOptions> options;
    int exit_status = EXIT_CLEAN;
};

/// Parses the command line; prints help to stdout and usage errors (naming the flag and the
/// value) to stderr. Main thread.
ParsedCommandLine parse_command_line(int argc, char** argv);

}  // namespace sitelark
