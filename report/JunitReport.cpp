// The JUnit XML report: one test case per checked URL, a failure for each broken one.
#include "report/Markup.h"
#include "report/ReportData.h"
#include "report/ReportFile.h"

#include <algorithm>
#include <string>

namespace sitelark {

void write_junit_report(const ReportData& data, const std::string& path)
{
    std::size_t failures = 0;
    std::size_t skipped = 0;
    for (const CheckedUrl& u : data.checked) {
        failures += u.broken ? 1 : 0;
        skipped += u.status_class == StatusClass::robots ? 1 : 0;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out.reserve(data.checked.size() * 160);
    const std::string tests = std::to_string(data.checked.size());
    const std::string failed = std::to_string(failures);
    out += "<testsuites name=\"sitelark-check\" tests=\"" + tests + "\" failures=\"" + failed +
           "\">\n<testsuite name=\"";
    append_markup_text(out, data.crawl.seed);
    out += "\" tests=\"" + tests + "\" failures=\"" + failed + "\" errors=\"0\" skipped=\"" +
           std::to_string(skipped) + "\"";
    if (!data.crawl.started.empty()) {
        // JUnit's timestamp is ISO 8601 with a 'T' where the catalogue keeps a space.
        std::string timestamp = data.crawl.started;
        std::replace(timestamp.begin(), timestamp.end(), ' ', 'T');
        out += " timestamp=\"";
        append_markup_text(out, timestamp);
        out += '"';
    }
    out += ">\n";
    if (!data.crawl.cut_short.empty()) {
        out += "<properties><property name=\"cut_short\" value=\"";
        append_markup_text(out, "cut short by " + data.crawl.cut_short + ": " +
                                    std::to_string(data.counts.not_checked) + " URLs not checked");
        out += "\"/></properties>\n";
    }
    for (const CheckedUrl& u : data.checked) {
        out += "<testcase classname=\"links\" name=\"";
        append_markup_text(out, u.url);
        if (u.status_class == StatusClass::robots) {
            // Not fetched: neither passed nor failed.
            out += "\">\n<skipped message=\"";
            append_markup_text(out, u.error);
            out += "\"/>\n</testcase>\n";
            continue;
        }
        if (!u.broken) {
            out += "\"/>\n";
            continue;
        }
        std::string message;
        if (u.status) {
            message = std::to_string(*u.status);
            const std::string phrase = reason_phrase(*u.status);
            if (!phrase.empty()) {
                message += ' ' + phrase;
            }
        } else {
            message = u.error.empty() ? "failed" : u.error;
        }
        out += "\">\n<failure type=\"";
        out += status_class_label(u.status_class);
        out += "\" message=\"";
        append_markup_text(out, message);
        out += "\">";
        append_markup_text(out, u.url);
        out += ": ";
        append_markup_text(out, message);
        out += "</failure>\n</testcase>\n";
    }
    out += "</testsuite>\n</testsuites>\n";
    write_file_atomically(path, out);
}

}  // namespace sitelark
