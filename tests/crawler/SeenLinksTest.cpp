#include "crawler/SeenLinks.h"

#include <gtest/gtest.h>

#include <string>

namespace sitelark {
namespace {

std::string url(int n)
{
    return "http://site.example/a/a/a/a/a/a/" + std::to_string(n);
}

// Beyond its limit the set forgets the links whose rows are known (the catalogue holds them),
// keeps the claims still being written, and says that it no longer holds every link met.
TEST(SeenLinksTest, StaysWithinItsLimitByForgettingStoredLinksButNeverAClaim)
{
    const std::size_t entry = SeenLinks::cost_of(url(0));
    SeenLinks seen(100 * entry);
    const auto lock = seen.lock();
    for (int n = 0; n < 10; ++n)
        ASSERT_TRUE(seen.add(url(n), 0));  // claims, rows still being written
    for (int n = 10; n < 1000; ++n) {
        ASSERT_TRUE(seen.add(url(n), n));  // stored
        ASSERT_LE(seen.bytes(), 100 * entry + entry) << n;
    }
    EXPECT_FALSE(seen.complete());
    EXPECT_LT(seen.size(), 101u);
    for (int n = 0; n < 10; ++n) {
        ASSERT_NE(seen.find(url(n)), nullptr) << n;
        EXPECT_EQ(*seen.find(url(n)), 0) << n;
        EXPECT_FALSE(seen.add(url(n), 0)) << "a claim is made once";
    }
    EXPECT_NE(seen.find(url(999)), nullptr);

    SeenLinks small_crawl;
    const auto other = small_crawl.lock();
    for (int n = 0; n < 1000; ++n)
        small_crawl.add(url(n), n);
    EXPECT_TRUE(small_crawl.complete());
    EXPECT_EQ(small_crawl.size(), 1000u);
}

// Claims alone beyond the limit are all kept (the pages in progress bound them), without a
// look through the set at every add.
TEST(SeenLinksTest, KeepsClaimsBeyondTheLimit)
{
    const std::size_t entry = SeenLinks::cost_of(url(0));
    SeenLinks seen(10 * entry);
    const auto lock = seen.lock();
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(seen.add(url(n), 0));
    EXPECT_EQ(seen.size(), 100u);
    seen.forget(url(5));
    EXPECT_EQ(seen.find(url(5)), nullptr);
    EXPECT_EQ(seen.size(), 99u);
}

}  // namespace
}  // namespace sitelark
