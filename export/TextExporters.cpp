// The CSV, TXT and JSON writers.
#include "Exporters.h"

#include "OutputFile.h"
#include "RenderValue.h"

#include <nlohmann/json.hpp>

#include <array>
#include <string_view>

namespace sitelark {

namespace {

/// The CSV columns: the table's columns without root_url and fragment.
constexpr std::array CSV_COLUMNS{
    Column::id,          Column::url,           Column::normalized_url, Column::source_url,
    Column::domain,      Column::scheme,        Column::path,           Column::query,
    Column::link_type,   Column::is_internal,   Column::was_queued,     Column::was_visited,
    Column::visit_ok,    Column::status_code,   Column::content_type,   Column::error_text,
    Column::depth,       Column::discovered_at, Column::visited_at,
};

bool needs_quotes(std::string_view text) {
    for (const char c : text) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

void append_csv_text(std::string& out, std::string_view text) {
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

void append_csv_field(std::string& out, LinkValue v) {
    if (v.is_int()) {
        append_int(out, v.as_int());
    } else if (v.is_text()) {
        append_csv_text(out, v.as_text());
    }  // NULL: an empty field
}

}  // namespace

void export_csv(const std::vector<LinkRow>& rows, const std::string& filepath) {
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

void export_txt(const std::vector<LinkRow>& rows, const std::string& filepath) {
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

void export_json(const std::vector<LinkRow>& rows, const std::string& filepath) {
    // The document is built in full before the file is opened, as text in chunks of about
    // JSON_CHUNK bytes: the text is what the file receives, and chunks spare the copying of one
    // ever-growing string. Each object is one reused ordered_json dumped with indent 2; inside
    // the array every line of it moves 2 blanks right. Its only raw line feeds are layout (text
    // line feeds are escaped), so the result is the array's own dump(2, ' ', true), byte for byte.
    using Json = nlohmann::ordered_json;
    constexpr std::size_t JSON_CHUNK = std::size_t{1} << 20;
    std::vector<std::string> chunks;
    if (rows.empty()) {
        chunks.emplace_back("[]");
    } else {
        Json object = Json::object();
        for (std::string_view name : COLUMN_NAMES) {
            object[std::string(name)] = nullptr;
        }
        auto& members = object.get_ref<Json::object_t&>();
        chunks.emplace_back("[\n");
        for (std::size_t r = 0; r < rows.size(); ++r) {
            for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
                const LinkValue v = rows[r][c];
                Json& member = members.begin()[static_cast<std::ptrdiff_t>(c)].second;
                if (v.is_int()) {
                    member = v.as_int();
                } else if (!v.is_text()) {
                    member = nullptr;
                } else if (member.is_string()) {
                    member.get_ref<std::string&>().assign(v.as_text());
                } else {
                    member = std::string(v.as_text());
                }
            }
            // Invalid UTF-8 in a stored text becomes U+FFFD instead of aborting the export.
            const std::string dumped = object.dump(2, ' ', true, Json::error_handler_t::replace);
            if (chunks.back().size() >= JSON_CHUNK) {
                chunks.emplace_back().reserve(JSON_CHUNK + JSON_CHUNK / 8);
            }
            std::string& out = chunks.back();
            out += r == 0 ? "  " : ",\n  ";
            for (std::size_t start = 0;;) {
                const std::size_t lf = dumped.find('\n', start);
                if (lf == std::string::npos) {
                    out.append(dumped, start);
                    break;
                }
                out.append(dumped, start, lf + 1 - start);
                out += "  ";
                start = lf + 1;
            }
        }
        chunks.back() += "\n]";
    }
    OutputFile file(filepath);
    for (const std::string& chunk : chunks) {
        file.write(chunk);
    }
    file.close();
}

}  // namespace sitelark
