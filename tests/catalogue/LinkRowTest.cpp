/*
 * Checks that a row of link columns gives back the values its builder was fed, in column order,
 * whether read by position, enumerator or name. mixed_row fills a Builder and calls finish; the
 * first two tests read that row directly and through a copy that outlives it. The last test covers
 * the builder's count: too few values fail at finish, one too many fails at the add itself.
 */
#include "catalogue/LinkRow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace sitelark {
namespace {

LinkRow mixed_row()
{
    // Eight single values, twelve from the loop and a last NULL make 21, and finish throws unless
    // that fills the columns exactly.
    LinkRow::Builder b;
    b.add_int(1);                                         // id
    b.add_text("https://shop.example/ä?q=1");             // url
    b.add_text("");                                       // normalized_url: empty, not NULL
    b.add_null();                                         // source_url
    // The explicit length keeps the NUL and the four letters after it; built from the bare
    // literal, the string would end at "nul".
    b.add_text(std::string("nul\0byte", 8));              // root_url
    b.add_int(std::numeric_limits<std::int64_t>::max());  // domain (any column may hold anything)
    b.add_int(std::numeric_limits<std::int32_t>::min());  // scheme
    b.add_int(-1LL << 40);                                // path
    for (int i = 8; i < 20; ++i)
        b.add_text("col" + std::to_string(i));
    b.add_null();  // visited_at
    return b.finish();
}

TEST(LinkRow, KeepsEveryKindOfValueByPositionAndName)
{
    const LinkRow row = mixed_row();
    EXPECT_EQ(row[Column::id], LinkValue::of_int(1));
    EXPECT_EQ(row["url"].as_text(), "https://shop.example/ä?q=1");
    EXPECT_TRUE(row[Column::normalized_url].is_text());
    EXPECT_EQ(row[Column::normalized_url].as_text(), "");
    EXPECT_TRUE(row["source_url"].is_null());
    EXPECT_EQ(row[Column::root_url].as_text(), std::string_view("nul\0byte", 8));
    EXPECT_EQ(row[5].as_int(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(row[6].as_int(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(row[7].as_int(), -1LL << 40);
    for (int i = 8; i < 20; ++i)
        EXPECT_EQ(row[static_cast<std::size_t>(i)].as_text(), "col" + std::to_string(i));
    EXPECT_TRUE(row[Column::visited_at].is_null());
    EXPECT_TRUE(row[COLUMN_COUNT].is_null());  // out of range reads as NULL
    EXPECT_THROW((void)row["no_such_column"], std::out_of_range);
}

TEST(LinkRow, CopiesAreDeepAndDefaultRowIsAllNull)
{
    LinkRow copy;
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i)
        EXPECT_TRUE(copy[i].is_null());
    {
        const LinkRow original = mixed_row();
        // The original is destroyed at the end of this block, so the reads below fail if the copy
        // still leans on its storage.
        copy = original;
    }
    EXPECT_EQ(copy[Column::url].as_text(), "https://shop.example/ä?q=1");
    EXPECT_EQ(copy[Column::depth].as_text(), "col18");
    // The texts take 93 bytes (27 for url, 8 for root_url, 58 for col8 to col19), which leaves
    // about 160 for overhead.
    EXPECT_LT(copy.heap_bytes(), 256U);
}

TEST(LinkRow, BuilderRefusesAWrongNumberOfValues)
{
    LinkRow::Builder b;
    b.add_int(1);
    EXPECT_THROW(b.finish(), std::logic_error);
    LinkRow::Builder full;
    for (std::size_t i = 0; i < COLUMN_COUNT; ++i)
        full.add_null();
    EXPECT_THROW(full.add_null(), std::logic_error);
}

}  // namespace
}  // namespace sitelark
