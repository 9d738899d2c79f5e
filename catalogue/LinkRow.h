#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sitelark {

/// The columns of the catalogue table `links`, in the table's order.
enum class Column : std::uint8_t {
    id,
    url,
    normalized_url,
    source_url,
    root_url,
    domain,
    scheme,
    path,
    query,
    fragment,
    link_type,
    is_internal,
    was_queued,
    was_visited,
    visit_ok,
    status_code,
    content_type,
    error_text,
    depth,
    discovered_at,
    visited_at,
};

inline constexpr std::size_t COLUMN_COUNT = 21;

/// The error_text of a visit that robots.txt kept the crawl from: the URL was not fetched, so
/// it is neither checked nor broken. A macro too, for the SQL text of catalogue/Broken.h.
#define SITELARK_ROBOTS_REFUSAL "Disallowed by robots.txt"
inline constexpr std::string_view ROBOTS_REFUSAL = SITELARK_ROBOTS_REFUSAL;

/// The column names in the table's order.
extern const std::array<std::string_view, COLUMN_COUNT> COLUMN_NAMES;

/// The column of that name, or nothing.
std::optional<Column> column_by_name(std::string_view name) noexcept;

/// One value of a link row: NULL, an integer or a text. A view: valid while its row lives.
class LinkValue {
public:
    enum class Kind : std::uint8_t { null, integer, text };

    LinkValue() = default;
    static LinkValue of_int(std::int64_t v) noexcept { return LinkValue(Kind::integer, v, {}); }
    static LinkValue of_text(std::string_view t) noexcept { return LinkValue(Kind::text, 0, t); }

    Kind kind() const noexcept { return _kind; }
    bool is_null() const noexcept { return _kind == Kind::null; }
    bool is_int() const noexcept { return _kind == Kind::integer; }
    bool is_text() const noexcept { return _kind == Kind::text; }
    /// The integer; 0 unless is_int().
    std::int64_t as_int() const noexcept { return _int; }
    /// The text; empty unless is_text().
    std::string_view as_text() const noexcept { return _text; }

    bool operator==(const LinkValue& o) const noexcept
    {
        return _kind == o._kind && _int == o._int && _text == o._text;
    }

private:
    LinkValue(Kind k, std::int64_t i, std::string_view t) : _kind(k), _int(i), _text(t) {}
    Kind _kind = Kind::null;
    std::int64_t _int = 0;
    std::string_view _text;
};

/// One row of the catalogue: 21 values, reachable by position or by column name.
/// Compact: one heap block per row (texts packed back to back), so a million rows stay small.
/// A complete copy that refers to no database; copies are deep.
class LinkRow {
public:
    /// Builds rows one value at a time, in column order.
    class Builder {
    public:
        Builder();
        void add_null();
        void add_int(std::int64_t v);
        void add_text(std::string_view t);
        /// The finished row; throws std::logic_error unless exactly 21 values were added.
        LinkRow finish();

    private:
        std::string _data;
        std::array<std::uint32_t, COLUMN_COUNT> _slots{};
        std::uint64_t _kinds = 0;
        std::size_t _count = 0;
    };

    LinkRow() = default;  ///< a row of 21 NULLs
    LinkRow(const LinkRow& other);
    LinkRow& operator=(const LinkRow& other);
    LinkRow(LinkRow&&) noexcept = default;
    LinkRow& operator=(LinkRow&&) noexcept = default;

    LinkValue operator[](std::size_t index) const noexcept;
    LinkValue operator[](Column c) const noexcept { return (*this)[static_cast<std::size_t>(c)]; }
    /// The value of the named column; throws std::out_of_range for an unknown name.
    LinkValue operator[](std::string_view name) const;
    static constexpr std::size_t size() noexcept { return COLUMN_COUNT; }

    /// Bytes held on the heap by this row (for memory accounting in benchmarks).
    std::size_t heap_bytes() const noexcept;

private:
    // Block layout: uint32 slot[21], uint32 payload size, then the payload. A text slot holds
    // the offset of its bytes in the payload, its end being the next payload user's offset (or
    // the payload size); an integer that fits 32 bits sits in its slot, a wider one takes eight
    // payload bytes.
    std::unique_ptr<std::byte[]> _block;
    std::uint64_t _kinds = 0;  // 2 bits a column: 0 null, 1 int32 inline, 2 int64, 3 text
};

}  // namespace sitelark
