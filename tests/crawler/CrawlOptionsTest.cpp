#include "crawler/CrawlOptions.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sitelark {
namespace {

TEST(CrawlOptions, JsonHasEveryOptionUnderItsStableKey)
{
    CrawlOptions options;
    options.external = ExternalLinks::check;
    options.obey_robots = true;
    options.max_rate = 2.5;
    options.include = {"^https://a\\.example/docs/"};
    options.exclude = {"\\.pdf$", "bad \xFF byte"};
    options.max_urls = 1000;
    options.time_limit = std::chrono::seconds(90);
    const auto json = nlohmann::json::parse(to_json(options));
    EXPECT_EQ(json.size(), 13u);
    EXPECT_EQ(json["workers"], 10);
    EXPECT_EQ(json["max_depth"], 25);
    EXPECT_EQ(json["external"], "check");
    EXPECT_EQ(json["obey_robots"], true);
    EXPECT_EQ(json["max_rate"], 2.5);
    EXPECT_EQ(json["retries"], 0);
    EXPECT_EQ(json["max_retry_after_s"], 60);
    EXPECT_EQ(json["include"][0], "^https://a\\.example/docs/");
    EXPECT_EQ(json["exclude"].size(), 2u);  // a byte that is not UTF-8 is replaced, not refused
    EXPECT_EQ(json["max_urls"], 1000);
    EXPECT_EQ(json["time_limit_s"], 90);
    EXPECT_EQ(json["user_agent"], std::string(USER_AGENT));
    EXPECT_EQ(json["stall_limit_ms"], 3000);
}

TEST(CrawlOptions, ReadBackFromJsonAsStoredAndRefusedNamingABadValue)
{
    CrawlOptions options;
    options.workers = 3;
    options.max_depth = 1;
    options.external = ExternalLinks::follow;
    options.obey_robots = true;
    options.max_rate = 0.5;
    options.retries = 2;
    options.max_retry_after = std::chrono::seconds(5);
    options.include = {"/docs/"};
    options.exclude = {"\\.pdf$", "/old/"};
    options.max_urls = 40;
    options.time_limit = std::chrono::seconds(9);
    options.user_agent = "probe";
    options.stall_limit = std::chrono::milliseconds(250);
    const CrawlOptions back = crawl_options_from_json(to_json(options));
    EXPECT_EQ(to_json(back), to_json(options));

    // Keys that are missing keep the given defaults.
    CrawlOptions defaults;
    defaults.workers = 7;
    EXPECT_EQ(crawl_options_from_json(R"({"max_depth": 2})", defaults).workers, 7);
    EXPECT_EQ(crawl_options_from_json(R"({"max_depth": 2})", defaults).max_depth, 2);
    // A checker's crawl of a thousand requests in flight is continued as it was.
    EXPECT_EQ(crawl_options_from_json(R"({"workers": 1000})").workers, MAX_WORKERS);

    for (const char* bad :
         {"", "[]", "{\"workers\": 0}", "{\"workers\": 1001}", "{\"workers\": 1e9}",
          "{\"workers\": 2.5}", "{\"workers\": -4294967295}",
          "{\"max_depth\": 18446744073709551615}", "{\"max_rate\": -1}", "{\"external\": \"all\"}",
          "{\"obey_robots\": 1}", "{\"exclude\": [\"a\", 2]}", "{\"include\": \"a\"}",
          "{\"stall_limit_ms\": 0}", "{\"user_agent\": null}"})
        EXPECT_THROW(crawl_options_from_json(bad), SettingsError) << bad;
}

}  // namespace
}  // namespace sitelark
