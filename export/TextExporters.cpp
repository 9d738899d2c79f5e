// The CSV, TXT and JSON writers.
#include "export/Exporters.h"

#include "export/OutputFile.h"
#include "export/RenderValue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace sitelark {

namespace {

/// The CSV columns: the table's columns without root_url and fragment.
constexpr std::array CSV_COLUMNS{
    Column::id,        Column::url,           Column::normalized_url, Column::source_url,
    Column::domain,    Column::scheme,        Column::path,           Column::query,
    Column::link_type, Column::is_internal,   Column::was_queued,     Column::was_visited,
    Column::visit_ok,  Column::status_code,   Column::content_type,   Column::error_text,
    Column::depth,     Column::discovered_at, Column::visited_at,
};

bool needs_quotes(std::string_view text)
{
    for (const char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

void append_csv_text(std::string& out, std::string_view text)
{
    if (!needs_quotes(text)) {
        out += text;
        return;
    }
    out += '"';
    for (std::size_t start = 0;;) {
        const std::size_t quote = text.find('"', start);
        if (quote == std::string_view::npos) {
            out.append(text.substr(start));
            break;
        }
        out.append(text.substr(start, quote + 1 - start));
        out += '"';
        start = quote + 1;
    }
    out += '"';
}

void append_csv_field(std::string& out, LinkValue v)
{
    if (v.is_int()) {
        append_int(out, v.as_int());
    } else if (v.is_text()) {
        append_csv_text(out, v.as_text());
    }  // NULL: an empty field
}

/// True when nlohmann's ASCII-only dump writes `text` unchanged between its quotes: only
/// printable ASCII, neither quote nor backslash.
bool is_plain_json_text(std::string_view text)
{
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b > 0x7E || b == '"' || b == '\\') {
            return false;
        }
    }
    return true;
}

// The layout is nlohmann::ordered_json's dump(2, ' ', true) of the array; the tests hold the two
// byte for byte. Writing it here directly is several times faster than the library's serializer,
// which decodes and escapes every byte; the library still escapes every text that needs it.
void append_json_value(std::string& out, LinkValue v)
{
    if (v.is_int()) {
        append_int(out, v.as_int());
    } else if (!v.is_text()) {
        out += "null";
    } else if (is_plain_json_text(v.as_text())) {
        out += '"';
        out += v.as_text();
        out += '"';
    } else {
        // Invalid UTF-8 in a stored text becomes U+FFFD instead of aborting the export.
        using Json = nlohmann::ordered_json;
        out += Json(std::string(v.as_text())).dump(-1, ' ', true, Json::error_handler_t::replace);
    }
}

}  // namespace

void export_csv(const std::vector<LinkRow>& rows, const std::string& filepath)
{
    OutputFile file(filepath);
    std::string& out = file.buffer();
    for (std::size_t i = 0; i < CSV_COLUMNS.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_csv_text(out, COLUMN_NAMES[static_cast<std::size_t>(CSV_COLUMNS[i])]);
    }
    out += "\r\n";
    for (const LinkRow& row : rows) {
        for (std::size_t i = 0; i < CSV_COLUMNS.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            append_csv_field(out, row[CSV_COLUMNS[i]]);
        }
        out += "\r\n";
        file.maybe_flush();
    }
    file.close();
}

void export_txt(const std::vector<LinkRow>& rows, const std::string& filepath)
{
    OutputFile file(filepath);
    std::string& out = file.buffer();
    for (const LinkRow& row : rows) {
        out += '[';
        append_rendered(out, row[Column::id]);
        out += "] ";
        append_rendered(out, row[Column::url]);
        out += " | source=";
        append_rendered(out, row[Column::source_url]);
        out += " | type=";
        append_rendered(out, row[Column::link_type]);
        out += " | internal=";
        append_rendered(out, row[Column::is_internal]);
        out += " | status=";
        append_rendered(out, row[Column::status_code]);
        out += " | content-type=";
        append_rendered(out, row[Column::content_type]);
        out += '\n';
        file.maybe_flush();
    }
    file.close();
}

void export_json(const std::vector<LinkRow>& rows, const std::string& filepath)
{
    // The whole list is converted before the file is opened: every value as its JSON text,
    // each followed by a line feed (which no converted value contains), row after row, in chunks
    // of about JSON_CHUNK bytes that end at a row's end. The fixed layout, more than half of the
    // file, is added while writing, which keeps the list in memory at under half the file's size.
    constexpr std::size_t JSON_CHUNK = std::size_t{1} << 20;
    std::vector<std::string> chunks(1);
    for (const LinkRow& row : rows) {
        if (chunks.back().size() >= JSON_CHUNK) {
            chunks.emplace_back().reserve(JSON_CHUNK + JSON_CHUNK / 8);
        }
        std::string& values = chunks.back();
        for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
            append_json_value(values, row[c]);
            values += '\n';
        }
    }

    OutputFile file(filepath);
    std::string& out = file.buffer();
    if (rows.empty()) {
        out += "[]";
    } else {
        out += "[\n";
        bool first = true;
        for (const std::string& values : chunks) {
            for (std::size_t pos = 0; pos < values.size();) {
                out += first ? "  {\n" : ",\n  {\n";
                first = false;
                for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
                    const std::size_t end = values.find('\n', pos);
                    out += c == 0 ? "    \"" : ",\n    \"";
                    out += COLUMN_NAMES[c];
                    out += "\": ";
                    out.append(values, pos, end - pos);
                    pos = end + 1;
                }
                out += "\n  }";
                file.maybe_flush();
            }
        }
        out += "\n]";
    }
    file.close();
}

}  // namespace sitelark
