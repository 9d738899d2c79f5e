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

void append_csv_text(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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
    using Json = nlohmann::ordered_json;
    std::string text;
    {
        Json list = Json::array();
        list.get_ref<Json::array_t&>().reserve(rows.size());
        for (const LinkRow& row : rows) {
            Json object = Json::object();
            for (std::size_t c = 0; c < COLUMN_COUNT; ++c) {
                const LinkValue v = row[c];
                Json& member = object[std::string(COLUMN_NAMES[c])];
                if (v.is_int()) {
                    member = v.as_int();
                } else if (v.is_text()) {
                    member = std::string(v.as_text());
                }  // NULL stays null
            }
            list.push_back(std::move(object));
        }
        // Invalid UTF-8 in a stored text becomes U+FFFD instead of aborting the export.
        text = list.dump(2, ' ', true, Json::error_handler_t::replace);
    }
    OutputFile file(filepath);
    file.buffer().swap(text);
    file.close();
}

}  // namespace sitelark
