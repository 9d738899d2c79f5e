// The CSV report: one record per broken link and linking page.
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <string>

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

}  // namespace

void write_csv_report(const ReportData& data, const std::string& path)
{
    std::string out =
        "target,status,reason,internal,final_url,redirects,linking_page,link_kind,"
        "fragment\r\n";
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
        if (link.pages.empty()) {
            out += prefix + ",,\r\n";
        }
        for (const LinkingPage& page : link.pages) {
            out += prefix;
            field(out, page.url);
            out += ',';
            field(out, page.kind);
            out += ',';
            field(out, page.fragment);
            out += "\r\n";
        }
    }
    write_file_atomically(path, out);
}

}  // namespace sitelark
