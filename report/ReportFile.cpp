/*
 * Picks a report format from a path's extension and puts finished report text on disk.
 * write_report hands a single report to its format's own writer, while write_fleet_report builds
 * the text with fleet_text and passes it to write_file_atomically. Both get the format from
 * format_of, so an unknown extension throws before a file is touched. System errors leave through
 * fail as ReportError with errno's text. check_report_path lets a caller try the target beforehand
 * with the same mkstemp step the real write begins with.
 */
#include "report/ReportFile.h"

#include "report/ReportData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace sitelark {

namespace {

// Takes the last extension: "a.b.HTML" gives ".html", while "report" and a bare ".html" give "",
// since std::filesystem reads a leading dot as part of the name.
std::string lower_extension(std::string_view path)
{
    const std::string ext = std::filesystem::path(path).extension().string();
    std::string out;
    for (const char c : ext) {
        // ASCII is folded by hand, so the result does not depend on the locale.
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

[[noreturn]] void fail(const std::string& path, const char* what, int error_number)
{
    throw ReportError("Cannot write " + path + ": " + what + ": " + std::strerror(error_number));
}

}  // namespace

std::optional<ReportFormat> report_format_for(std::string_view path) noexcept
{
    // Building the path and strings can throw, which would end the program in a noexcept function;
    // such a failure counts as no format.
    try {
        const std::string ext = lower_extension(path);
        if (ext == ".html" || ext == ".htm") {
            return ReportFormat::html;
        }
        if (ext == ".md") {
            return ReportFormat::markdown;
        }
        if (ext == ".csv") {
            return ReportFormat::csv;
        }
        if (ext == ".json") {
            return ReportFormat::json;
        }
        if (ext == ".xml") {
            return ReportFormat::junit;
        }
    } catch (...) {
    }
    return std::nullopt;
}

void write_file_atomically(const std::string& path, std::string_view bytes)
{
    // mkstemp overwrites the X's in place, so `temp` then holds the real name. The same folder
    // means the same file system, which rename needs.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        fail(path, "cannot create a temporary file beside it", errno);
    }
    auto give_up = [&](const char* what) {
        // Saved first, because close and unlink may overwrite errno.
        const int error_number = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        fail(path, what, error_number);
    };
    // mkstemp makes the file 0600; a report is meant to be shared like any file the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // fchmod ignores the umask, so it is applied by hand: a mask of 022 turns 0666 into 0644.
    if (::fchmod(fd, 0666 & ~mask) != 0) {
        give_up("cannot set its permissions");
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`; empty `bytes` skips
    // it and leaves an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            give_up("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so the final name does not come to stand for data still unwritten
    // after a power loss.
    if (::fsync(fd) != 0) {
        give_up("sync failed");
    }
    // give_up would close the descriptor a second time, so this branch cleans up by itself.
    if (::close(fd) != 0) {
        const int error_number = errno;
        ::unlink(temp.c_str());
        fail(path, "close failed", error_number);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temp.c_str());
        fail(path, "cannot replace it", error_number);
    }
}

void check_report_path(const std::string& path)
{
    struct stat info {};
    // A failing stat is no error here, as the report may not exist yet. A folder must be caught
    // now: the probe below would succeed beside it.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        fail(path, "it is a folder", EISDIR);
    }
    // The report is written through a temporary file beside it: try to make one.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        fail(path, "cannot create a temporary file beside it", errno);
    }
    ::close(fd);
    ::unlink(temp.c_str());
}

namespace {

ReportFormat format_of(const std::string& path)
{
    const auto format = report_format_for(path);
    if (!format) {
        throw ReportError("Cannot write " + path +
                          ": unknown report format (use .html, .md, .csv, .json or .xml)");
    }
    return *format;
}

std::string fleet_text(const std::vector<SiteReport>& sites, ReportFormat format)
{
    switch (format) {
    case ReportFormat::html:
        return html_fleet_text(sites);
    case ReportFormat::markdown:
        return markdown_fleet_text(sites);
    case ReportFormat::csv:
        return csv_fleet_text(sites);
    case ReportFormat::json:
        return json_fleet_text(sites);
    case ReportFormat::junit:
        return junit_fleet_text(sites);
    }
    // Reached just for a value outside the enum.
    return {};
}

}  // namespace

void write_fleet_report(const std::vector<SiteReport>& sites, const std::string& path)
{
    write_file_atomically(path, fleet_text(sites, format_of(path)));
}

void write_report(const ReportData& data, const std::string& path)
{
    const ReportFormat format = format_of(path);
    switch (format) {
    case ReportFormat::html:
        return write_html_report(data, path);
    case ReportFormat::markdown:
        return write_markdown_report(data, path);
    case ReportFormat::csv:
        return write_csv_report(data, path);
    case ReportFormat::json:
        return write_json_report(data, path);
    case ReportFormat::junit:
        return write_junit_report(data, path);
    }
}

}  // namespace sitelark
