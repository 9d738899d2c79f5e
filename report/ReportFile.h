#pragma once

#include "base/Error.h"

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace sitelark
