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

// Links forgotten stay met: a link is not met only when it was never added, so the crawl looks up
// in the catalogue only links it may have met. A filter too small to tell says "maybe" of every
// link, which costs look-ups and loses none.
TEST(SeenLinksTest, EveryLinkAddedStaysMetAfterItIsForgotten)
{
    for (const std::size_t filter_bytes : {SeenLinks::MET_FILTER_BYTES, std::size_t{8}}) {
        SCOPED_TRACE(filter_bytes);
        SeenLinks seen(10 * SeenLinks::cost_of(url(0)), filter_bytes);
        const auto lock = seen.lock();
        EXPECT_FALSE(seen.met(url(0)));
        for (int n = 0; n < 1000; ++n)
            ASSERT_TRUE(seen.add(url(n), n + 1));
        ASSERT_FALSE(seen.complete());
        ASSERT_EQ(seen.find(url(0)), nullptr) << "forgotten";
        int never_added_met = 0;
        for (int n = 0; n < 1000; ++n) {
            EXPECT_TRUE(seen.met(url(n))) << n;
            never_added_met += seen.met(url(1000 + n)) ? 1 : 0;
        }
        if (filter_bytes == SeenLinks::MET_FILTER_BYTES)
            EXPECT_EQ(never_added_met, 0);
        else
            EXPECT_EQ(never_added_met, 1000);
    }

    SeenLinks complete;
    const auto lock = complete.lock();
    complete.add(url(1), 1);
    EXPECT_TRUE(complete.met(url(1)));
    EXPECT_FALSE(complete.met(url(2)));
}

}  // namespace
}  // namespace sitelark
