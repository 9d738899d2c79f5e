#pragma once

#include "base/Error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

struct ReportData;

/// A report that could not be written: the message names the file and the cause.
class ReportError : public Error {
public:
    using Error::Error;
};

/// The formats of a report.
enum class ReportFormat { html, markdown, csv, json, junit };

/// The format named by the extension of `path` (.html/.htm, .md, .csv, .json, .xml; any case),
/// or nothing.
std::optional<ReportFormat> report_format_for(std::string_view path) noexcept;

/// Replaces the file at `path` with `bytes`: written to a temporary file beside it, synced and
/// renamed over it, so a reader sees the old file or the whole new one, never a part. Throws
/// ReportError naming the path and the system's cause (the temporary file is removed then).
void write_file_atomically(const std::string& path, std::string_view bytes);

/// Throws ReportError (as write_file_atomically would) when a report could not be written at
/// `path`: its folder is missing or cannot be written, or `path` is a folder. Leaves `path` as
/// it is; a temporary file beside it is made and removed.
void check_report_path(const std::string& path);

/// The reports, one function each; each writes `path` atomically and throws ReportError.
void write_html_report(const ReportData& data, const std::string& path);
void write_markdown_report(const ReportData& data, const std::string& path);
void write_csv_report(const ReportData& data, const std::string& path);
void write_json_report(const ReportData& data, const std::string& path);
void write_junit_report(const ReportData& data, const std::string& path);

/// Writes the report in the format that the extension of `path` names; throws ReportError, also
/// for an extension that names no format.
void write_report(const ReportData& data, const std::string& path);

/// The reports' texts, as the write_*_report functions write them.
std::string html_report_text(const ReportData& data);
std::string markdown_report_text(const ReportData& data);
std::string csv_report_text(const ReportData& data);
std::string json_report_text(const ReportData& data);
std::string junit_report_text(const ReportData& data);

/// One site of a report over several catalogues: the catalogue's name, as given, and its report.
struct SiteReport {
    std::string name;
    const ReportData* data = nullptr;
};

/// One report over several catalogues (a fleet of sites, one catalogue each), in the format that
/// the extension of `path` names: each site a section of its own, as its report alone shows it,
/// after a table of the sites and their verdicts; in CSV, each broken link's record starts with
/// its site; in JSON, {"sites": [{"catalogue", "report"}...]}; in JUnit, one test suite per
/// site. Throws ReportError as write_report does.
void write_fleet_report(const std::vector<SiteReport>& sites, const std::string& path);

/// The texts of write_fleet_report, one function per format.
std::string html_fleet_text(const std::vector<SiteReport>& sites);
std::string markdown_fleet_text(const std::vector<SiteReport>& sites);
std::string csv_fleet_text(const std::vector<SiteReport>& sites);
std::string json_fleet_text(const std::vector<SiteReport>& sites);
std::string junit_fleet_text(const std::vector<SiteReport>& sites);

}  // namespace sitelark
