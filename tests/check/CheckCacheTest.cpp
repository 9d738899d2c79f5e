// --cache-max-age: the answers of external URLs kept in the catalogue between checks.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

TEST(CheckCache, AnExternalAnswerKeptWithinItsAgeIsNotRequestedAgain)
{
    TempDir dir;
    LocalSite other;
    // A second server plays the external site, and its hit counts show which URLs were really
    // requested.
    other.page("/ok", page({})).page("/gone", "no", "text/plain", 404);
    other.start();
    LocalSite site;
    site.page("/", page({"/a", other.url("/ok"), other.url("/gone")})).page("/a", page({}));
    site.start();
    const std::string db = dir.file("site.db");
    // --fresh lets the run be repeated on a catalogue that already holds links; the second run
    // shows that kept answers outlive that clearing.
    const std::vector<std::string> cached{site.url("/"),     "--db", db, "--fresh",
                                          "--cache-max-age", "6h"};

    Finished r = run(dir, cached);
    EXPECT_EQ(r.status, 1) << r.err;  // the external 404
    // Nothing is kept yet, so both URLs are requested; their answers, the 404 included, are stored
    // for the next run.
    EXPECT_NE(r.out.find("0 external URLs answered from the cache"), std::string::npos) << r.out;
    EXPECT_EQ(other.hits("/ok"), 1u);
    EXPECT_EQ(other.hits("/gone"), 1u);

    // Within the age: the same verdict, the site's own pages fetched again, no request for the
    // kept URLs.
    r = run(dir, cached);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("2 external URLs answered from the cache"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(other.url("/gone")), std::string::npos) << r.out;
    EXPECT_EQ(other.hits("/ok"), 1u);
    EXPECT_EQ(other.hits("/gone"), 1u);
    // One fetch per run: internal pages are not answered from the cache.
    EXPECT_EQ(site.hits("/a"), 2u);

    // Without the flag the cache is not read.
    r = run(dir, {site.url("/"), "--db", db, "--fresh"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out.find("from the cache"), std::string::npos) << r.out;
    EXPECT_EQ(other.hits("/ok"), 2u);
}

TEST(CheckCache, AgesAreDurationsAndFollowedSitesAreNotKept)
{
    TempDir dir;
    // Zero, an unknown unit, a negative age, a unit without a number, and a number that fits 64
    // bits until it is multiplied by the 86400 seconds of a day.
    for (const char* age : {"0", "5x", "-1h", "h", "99999999999999999d"}) {
        const Finished r = run(dir, {"http://127.0.0.1:9/", "--cache-max-age", age});
        EXPECT_EQ(r.status, 2) << age;
        EXPECT_NE(r.err.find("--cache-max-age"), std::string::npos) << r.err;
    }
    // The age is valid here, so the refusal comes from combining it with followed external sites.
    const Finished r =
        run(dir, {"http://127.0.0.1:9/", "--cache-max-age", "7d", "--external", "follow"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--external follow"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace sitelark
