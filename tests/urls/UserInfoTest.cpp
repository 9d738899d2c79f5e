#include "urls/UserInfo.h"

#include "urls/UrlRules.h"

#include <gtest/gtest.h>

#include <string>

namespace sitelark {
namespace {

TEST(MaskPassword, MasksOnlyThePasswordOfTheNetworkLocation)
{
    struct Case {
        std::string url;
        std::string masked;
    };
    const Case cases[] = {
        {"http://alice:S3cret@host/", "http://alice:****@host/"},
        {"https://Ann:p@ss:w@Shop.example:8443/a?b=c:d@e#f:g@h",
         "https://Ann:****@Shop.example:8443/a?b=c:d@e#f:g@h"},
        {"http://u:pw@[::1]:8", "http://u:****@[::1]:8"},
        {"HTTP://u:pw@h?q", "HTTP://u:****@h?q"},
        {"//u:pw@h/x", "//u:****@h/x"},
        // Nothing secret, or masked already: unchanged.
        {"http://alice@host/", "http://alice@host/"},
        {"http://alice:@host/", "http://alice:@host/"},
        {"http://alice:****@host/", "http://alice:****@host/"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"mailto:a:b@c", "mailto:a:b@c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_password(c.url), c.masked) << c.url;
    }
}

TEST(MaskPassword, KeepsTheDedupeKeyAndTheInternalTestConsistent)
{
    // Masking before or after normalization gives one key, whatever the password was.
    const auto a = normalize_url("http://Alice:S3cret@Host:80/", "p?x");
    const auto b = normalize_url("http://alice:other@host/", "/p?x");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(mask_password(a->normalized_url), "http://alice:****@host/p?x");
    EXPECT_EQ(mask_password(a->normalized_url), mask_password(b->normalized_url));
    EXPECT_EQ(mask_password(a->url), "http://Alice:****@Host:80/p?x");
    EXPECT_TRUE(is_internal_url("alice:****@host", mask_password(b->normalized_url)));
    EXPECT_FALSE(is_internal_url("alice:****@host", "http://bob:****@host/"));
}

TEST(MaskPasswordsInText, MasksEveryUrlInAMessage)
{
    EXPECT_EQ(mask_passwords_in_text("Failed 'http://u:pw@h:1/x' then <https://v:q@w> and "
                                     "ftp://x:y@z done"),
              "Failed 'http://u:****@h:1/x' then <https://v:****@w> and ftp://x:****@z done");
    EXPECT_EQ(mask_passwords_in_text("Could not resolve host: a@b, see http://h/p:q@r"),
              "Could not resolve host: a@b, see http://h/p:q@r");
    EXPECT_EQ(mask_passwords_in_text("trailing ://"), "trailing ://");
}

TEST(FindUserInfo, SpansTheTextBeforeTheLastAtSign)
{
    const std::string url = "https://a:b@c@host:1/p@q";
    const auto info = find_user_info(url);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(url.substr(info->begin, info->size), "a:b@c");
    EXPECT_FALSE(find_user_info("https://host/p@q"));
    EXPECT_FALSE(find_user_info("mailto:a@b"));
}

}  // namespace
}  // namespace sitelark
