/*
 * Packs a catalogue row into a 64-bit map of kinds and one heap block, and unpacks single values
 * on request. The Builder collects slots, kinds and payload bytes in column order, and finish()
 * copies them into a block of just the needed size. Reading depends on that order: a text stores
 * only where it begins, and its end is found from the columns after it. Texts come back as views
 * into the block, so they end with the row or when it is assigned over.
 */
#include "catalogue/LinkRow.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace sitelark {

// A name's index is its Column value, as column_by_name() casts the one to the other, so this list
// and the enum must keep the same order.
const std::array<std::string_view, COLUMN_COUNT> COLUMN_NAMES = {
    "id",         "url",           "normalized_url", "source_url",  "root_url",     "domain",
    "scheme",     "path",          "query",          "fragment",    "link_type",    "is_internal",
    "was_queued", "was_visited",   "visit_ok",       "status_code", "content_type", "error_text",
    "depth",      "discovered_at", "visited_at",
};

std::optional<Column> column_by_name(std::string_view name) noexcept
{
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i) {
        if (COLUMN_NAMES[i] == name)
            return static_cast<Column>(i);
    }
    return std::nullopt;
}

namespace {

// NULL_VALUE must stay 0: add_null() sets no bits and relies on its column's bits being clear
// already.
enum Kind : std::uint64_t { NULL_VALUE = 0, INT32_INLINE = 1, INT64_PAYLOAD = 2, TEXT = 3 };
constexpr std::size_t KIND_BITS = 2;
// The 21 slots and the payload size, four bytes each: 88 bytes before the payload.
constexpr std::size_t HEADER_BYTES = (COLUMN_COUNT + 1) * sizeof(std::uint32_t);

Kind kind_at(std::uint64_t kinds, std::size_t index)
{
    return static_cast<Kind>((kinds >> (index * KIND_BITS)) & 3U);
}

std::uint32_t read_u32(const std::byte* block, std::size_t slot)
{
    std::uint32_t v;
    std::memcpy(&v, block + slot * sizeof(std::uint32_t), sizeof v);
    return v;
}

std::size_t block_size(const std::byte* block)
{
    return block ? HEADER_BYTES + read_u32(block, COLUMN_COUNT) : 0;
}

}  // namespace

LinkRow::Builder::Builder()
{
    _data.reserve(512);
}

void LinkRow::Builder::add_null()
{
    if (_count >= COLUMN_COUNT)
        throw std::logic_error("LinkRow::Builder: more than 21 values");
    _slots[_count++] = 0;
}

void LinkRow::Builder::add_int(std::int64_t v)
{
    if (_count >= COLUMN_COUNT)
        throw std::logic_error("LinkRow::Builder: more than 21 values");
    // 7 goes straight into its slot, while 3000000000 is above the limit of 2147483647 and takes
    // eight payload bytes, with their offset in the slot.
    if (v >= std::numeric_limits<std::int32_t>::min() &&
        v <= std::numeric_limits<std::int32_t>::max()) {
        _slots[_count] = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
        _kinds |= std::uint64_t{INT32_INLINE} << (_count * KIND_BITS);
    } else {
        _slots[_count] = static_cast<std::uint32_t>(_data.size());
        char bytes[sizeof v];
        std::memcpy(bytes, &v, sizeof v);
        _data.append(bytes, sizeof v);
        _kinds |= std::uint64_t{INT64_PAYLOAD} << (_count * KIND_BITS);
    }
    ++_count;
}

void LinkRow::Builder::add_text(std::string_view t)
{
    if (_count >= COLUMN_COUNT)
        throw std::logic_error("LinkRow::Builder: more than 21 values");
    if (_data.size() + t.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("LinkRow::Builder: row larger than 4 GiB");
    _slots[_count] = static_cast<std::uint32_t>(_data.size());
    _data.append(t);
    _kinds |= std::uint64_t{TEXT} << (_count * KIND_BITS);
    ++_count;
}

LinkRow LinkRow::Builder::finish()
{
    if (_count != COLUMN_COUNT)
        throw std::logic_error("LinkRow::Builder: a row needs 21 values");
    LinkRow row;
    row._kinds = _kinds;
    const auto payload = static_cast<std::uint32_t>(_data.size());
    // Left uninitialized, since the three copies below fill it: 84 bytes of slots, 4 of payload
    // size, then the payload.
    row._block = std::make_unique_for_overwrite<std::byte[]>(HEADER_BYTES + payload);
    std::memcpy(row._block.get(), _slots.data(), COLUMN_COUNT * sizeof(std::uint32_t));
    std::memcpy(row._block.get() + COLUMN_COUNT * sizeof(std::uint32_t), &payload, sizeof payload);
    std::memcpy(row._block.get() + HEADER_BYTES, _data.data(), payload);
    // Ready for the next row.
    _data.clear();
    _slots.fill(0);
    _kinds = 0;
    _count = 0;
    return row;
}

LinkRow::LinkRow(const LinkRow& other) : _kinds(other._kinds)
{
    if (const std::size_t n = block_size(other._block.get())) {
        _block = std::make_unique_for_overwrite<std::byte[]>(n);
        std::memcpy(_block.get(), other._block.get(), n);
    }
}

LinkRow& LinkRow::operator=(const LinkRow& other)
{
    if (this != &other) {
        // Copying first means that a failed allocation throws before this row has changed.
        LinkRow copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LinkValue LinkRow::operator[](std::size_t index) const noexcept
{
    // A moved-from row has no block either, though its _kinds may still name texts, so the block
    // has to be tested before the kinds are.
    if (index >= COLUMN_COUNT || !_block)
        return {};
    const std::byte* block = _block.get();
    const std::byte* payload = block + HEADER_BYTES;
    switch (kind_at(_kinds, index)) {
    case NULL_VALUE:
        return {};
    case INT32_INLINE:
        return LinkValue::of_int(static_cast<std::int32_t>(read_u32(block, index)));
    case INT64_PAYLOAD: {
        std::int64_t v;
        std::memcpy(&v, payload + read_u32(block, index), sizeof v);
        return LinkValue::of_int(v);
    }
    case TEXT: {
        const std::uint32_t begin = read_u32(block, index);
        std::uint32_t end = read_u32(block, COLUMN_COUNT);
        // NULLs and inline integers use no payload and are passed over. If a row ends with "ab",
        // NULL, 7, "xyz" and has no other payload, the text slots hold 0 and 2: "ab" ends at 2,
        // and "xyz" at the payload size, 5.
        for (std::size_t next = index + 1; next < COLUMN_COUNT; ++next) {
            const Kind k = kind_at(_kinds, next);
            if (k == INT64_PAYLOAD || k == TEXT) {
                end = read_u32(block, next);
                break;
            }
        }
        return LinkValue::of_text(
            std::string_view(reinterpret_cast<const char*>(payload) + begin, end - begin));
    }
    }
    return {};
}

LinkValue LinkRow::operator[](std::string_view name) const
{
    const auto column = column_by_name(name);
    if (!column)
        throw std::out_of_range("no column named " + std::string(name));
    return (*this)[*column];
}

std::size_t LinkRow::heap_bytes() const noexcept
{
    return block_size(_block.get());
}

}  // namespace sitelark
