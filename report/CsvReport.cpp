// The CSV report: one record per broken link and linking page, with how many links that page
// holds to it, of which kinds and with which fragments.
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <string>
#include <vector>

namespace sitelark {

namespace {

/// Appends one RFC 4180 field: quoted, with quotes doubled, when it holds a comma or a quote;
/// as it is otherwise (the window's CSV export does the same). Control characters are
/// percent-encoded (as printable() does), so a record is one line and a terminal that shows
/// the file acts on nothing in it.
void field(std::string& out, std::string_view raw)
{
    const std::string safe = printable(raw);
    const std::string_view text = safe;
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

/// `items` separated by spaces.
std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += text.empty() ? "" : " ";
        text += item;
    }
    return text;
}

}  // namespace

std::string csv_report_text(const ReportData& data)
{
    std::string out =
        "target,status,reason,internal,final_url,redirects,linking_page,link_kinds,links,"
        "fragments\r\n";
    out.reserve(out.size() + data.broken.size() * 256);
    for (const BrokenLink& link : data.broken) {
        std::string prefix;
        field(prefix, link.url);
        prefix += ',';
        if (link.status) {
            prefix += std::to_string(*link.status);
        }
        prefix += ',';
        field(prefix, link.status && link.reason.empty() ? reason_phrase(*link.status)
                                                         : std::string_view(link.reason));
        prefix += link.internal ? ",1," : ",0,";
        field(prefix, link.final_url);
        prefix += ',';
        prefix += std::to_string(link.redirects);
        prefix += ',';
        const std::vector<LinkingPageCount> pages = count_linking_pages(link.pages);
        if (pages.empty()) {
            out += prefix + ",,0,\r\n";
        }
        for (const LinkingPageCount& page : pages) {
            out += prefix;
            field(out, page.url);
            out += ',';
            field(out, joined(page.kinds));
            out += ',';
            out += std::to_string(page.links);
            out += ',';
            field(out, joined(page.fragments));
            out += "\r\n";
        }
    }
    return out;
}

void write_csv_report(const ReportData& data, const std::string& path)
{
    write_file_atomically(path, csv_report_text(data));
}

std::string csv_fleet_text(const std::vector<SiteReport>& sites)
{
    std::string out = "site,";
    bool header = true;
    for (const SiteReport& site : sites) {
        const std::string text = csv_report_text(*site.data);
        std::string name;
        field(name, site.name);
        // Every record is one line: its fields' control characters are percent-encoded.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find("\r\n", at);
            if (header) {
                out.append(text, at, end + 2 - at);  // the header line, once
                header = false;
            } else if (at != 0) {
                out += name + ',';
                out.append(text, at, end + 2 - at);
            }
            at = end + 2;
        }
    }
    if (header) {
        out += csv_report_text(ReportData{});
    }
    return out;
}

}  // namespace sitelark
