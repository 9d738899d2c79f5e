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

}  // namespace
}  // namespace sitelark
