#pragma once

#include "catalogue/LinkRow.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

namespace sitelark::test {

/// One value of a test row: NULL, an integer or a text.
using Value = std::variant<std::monostate, std::int64_t, std::string>;

/// The 21 values of a link row, editable by column, turned into a LinkRow by build().
struct RowValues {
    std::array<Value, COLUMN_COUNT> values;

    Value& operator[](Column c) { return values[static_cast<std::size_t>(c)]; }

    LinkRow build() const
    {
        LinkRow::Builder builder;
        for (const Value& v : values) {
            if (const auto* i = std::get_if<std::int64_t>(&v)) {
                builder.add_int(*i);
            } else if (const auto* t = std::get_if<std::string>(&v)) {
                builder.add_text(*t);
            } else {
                builder.add_null();
            }
        }
        return builder.finish();
    }
};

/// An internal anchor found on the seed page and visited with "200 text/html".
inline RowValues visited_row(std::int64_t id, std::string url)
{
    using S = std::string;
    return RowValues{{
        Value{id},
        Value{url},
        Value{url},
        Value{S("http://example.com/")},
        Value{S("http://example.com/")},
        Value{S("example.com")},
        Value{S("http")},
        Value{S("/page")},
        Value{S("")},
        Value{S("")},
        Value{S("anchor")},
        Value{std::int64_t{1}},
        Value{std::int64_t{1}},
        Value{std::int64_t{1}},
        Value{std::int64_t{1}},
        Value{std::int64_t{200}},
        Value{S("text/html")},
        Value{S("")},
        Value{std::int64_t{1}},
        Value{S("2024-05-01 10:00:00")},
        Value{S("2024-05-01 10:00:05")},
    }};
}

/// The same link before any visit: status, content type, error and visit time are NULL.
inline RowValues unvisited_row(std::int64_t id, std::string url)
{
    RowValues row = visited_row(id, std::move(url));
    row[Column::was_queued] = std::int64_t{0};
    row[Column::was_visited] = std::int64_t{0};
    row[Column::visit_ok] = std::int64_t{0};
    row[Column::status_code] = std::monostate{};
    row[Column::content_type] = std::monostate{};
    row[Column::error_text] = std::monostate{};
    row[Column::visited_at] = std::monostate{};
    return row;
}

/// The same link after a visit that got no response.
inline RowValues failed_row(std::int64_t id, std::string url)
{
    RowValues row = visited_row(id, std::move(url));
    row[Column::visit_ok] = std::int64_t{0};
    row[Column::status_code] = std::monostate{};
    row[Column::content_type] = std::string();
    row[Column::error_text] = std::string("Connection refused");
    return row;
}

/// The bytes of the file at `path` (empty when it cannot be read).
inline std::string read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace sitelark::test
