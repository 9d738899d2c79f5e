#include "urls/UrlRules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace sitelark {
namespace {

constexpr std::string_view PAGE = "https://shop.example/docs/index.html";

struct Resolution {
    std::string link;
    std::string full_url;
};

void expect_resolutions(std::string_view base, const std::vector<Resolution>& cases)
{
    for (const auto& c : cases) {
        const auto result = normalize_url(base, c.link);
        ASSERT_TRUE(result.has_value()) << "refused: " << c.link;
        EXPECT_EQ(result->url, c.full_url) << c.link;
    }
}

TEST(NormalizeUrl, ResolvesLinksAgainstThePage)
{
    const std::vector<Resolution> cases = {
        {"../img/logo.png", "https://shop.example/img/logo.png"},
        {"sub/page.html", "https://shop.example/docs/sub/page.html"},
        {"/about", "https://shop.example/about"},
        {"//cdn.example/lib.js", "https://cdn.example/lib.js"},
        {"?page=2", "https://shop.example/docs/index.html?page=2"},
        {"page.html#top", "https://shop.example/docs/page.html"},
        {"../../../../x", "https://shop.example/x"},
        {".", "https://shop.example/docs/"},
        {"https:page.html", "https://shop.example/docs/page.html"},
        {"HTTPS:page.html", "https://shop.example/docs/page.html"},
        {"a b.html", "https://shop.example/docs/a b.html"},
        {"  /contact  ", "https://shop.example/contact"},
        {"\xC2\xA0/contact", "https://shop.example/contact"},
        {"\u3000/contact\n", "https://shop.example/contact"},
        {"HTTPS://Shop.EXAMPLE:443/a#x", "https://Shop.EXAMPLE:443/a"},
        {"http://shop.example/x", "http://shop.example/x"},
        {"a\\b/../c", "https://shop.example/docs/c"},  // a backslash is an ordinary character
        {"b%C3%A4r/ü", "https://shop.example/docs/b%C3%A4r/ü"},
        {"?", "https://shop.example/docs/index.html?"},
        {"//cdn.example", "https://cdn.example"},
        {"/a//b/./c/", "https://shop.example/a//b/c/"},
        {"/x?a=../b", "https://shop.example/x?a=../b"},
        // Tab, line feed and carriage return inside a link are dropped, as browsers do.
        {"/con\ttact\r\n.html", "https://shop.example/contact.html"},
    };
    expect_resolutions(PAGE, cases);
}

TEST(NormalizeUrl, ResolvesTheReferenceExamplesOfRfc3986)
{
    // Section 5.4 with the fragment cut off; "http:g" takes the non-strict reading.
    const std::vector<Resolution> cases = {
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"g#s", "http://a/b/c/g"},
        {"g?y#s", "http://a/b/c/g?y"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g"},
        {"g#s/../x", "http://a/b/c/g"},
        {"http:g", "http://a/b/c/g"},
        {"http://x/./y/../z", "http://x/z"},
    };
    expect_resolutions("http://a/b/c/d;p?q", cases);
}

TEST(NormalizeUrl, ResolvesAgainstAPageWithoutPath)
{
    expect_resolutions("https://shop.example",
                       {{"a", "https://shop.example/a"}, {"?q", "https://shop.example?q"}});
}

TEST(NormalizeUrl, NormalizesFullUrls)
{
    struct Case {
        std::string full_url;
        std::string normalized;
    };
    const Case cases[] = {
        {"https://Shop.EXAMPLE:443/a", "https://shop.example/a"},
        {"http://Shop.example:80", "http://shop.example/"},
        {"https://shop.example:443", "https://shop.example/"},
        {"http://shop.example:443/x", "http://shop.example:443/x"},
        {"https://shop.example:80/x", "https://shop.example:80/x"},
        {"https://shop.example:8080/x", "https://shop.example:8080/x"},
        {"https://SHOP.example/A//B/", "https://shop.example/A//B/"},
        {"https://shop.example/a/b;v=2?q=1", "https://shop.example/a/b?q=1"},
        {"https://shop.example/a;x/b", "https://shop.example/a;x/b"},
        {"https://shop.example/page.html;v=1", "https://shop.example/page.html"},
        {"https://shop.example/p?b=2&a=1", "https://shop.example/p?b=2&a=1"},
        {"https://shop.example/?", "https://shop.example/"},
        {"https://[FE80::1]:443/x", "https://[fe80::1]/x"},
        {"https://[::FFFF:1.2.3.4]/x", "https://[::ffff:1.2.3.4]/x"},
        {"https://[v1.Fe:Z]/x", "https://[v1.fe:z]/x"},
        {"https://BÜCHER.example/Ä", "https://bücher.example/Ä"},
        {"https://shop.example/%7Efoo", "https://shop.example/%7Efoo"},
        {"https://Ann:Secret@Shop.example:443/", "https://ann:secret@shop.example/"},
        {"https://shop.example:4430/", "https://shop.example:4430/"},
        {"https://shop.example/a;b;c?x;y", "https://shop.example/a?x;y"},
    };
    for (const auto& c : cases) {
        const auto result = normalize_url(PAGE, c.full_url);
        ASSERT_TRUE(result.has_value()) << c.full_url;
        EXPECT_EQ(result->url, c.full_url);
        EXPECT_EQ(result->normalized_url, c.normalized) << c.full_url;
    }
}

TEST(NormalizeUrl, RefusesUnusableLinks)
{
    const std::string refused[] = {
        "",
        "   ",
        "\xC2\xA0\t",
        "#top",
        "  #top",
        "javascript:void(0)",
        "JavaScript:void(0)",
        "java\nscript:void(0)",
        "mailto:info@shop.example",
        "tel:+123",
        "data:text/plain,x",
        "ftp://shop.example/f",
        "localhost:8080/x",
        "https://[FE80::1/x",
        "https://FE80::1]/x",
        "https://[shop.example]/x",  // brackets around something that is no IP literal
        "https://[::1]x/",
        "https://u[1]@shop.example/",
        "http:foo",  // another scheme than the page's and no host
        "https:///x",
        "http://:80/",
    };
    for (const auto& link : refused) {
        EXPECT_FALSE(normalize_url(PAGE, link).has_value()) << link;
    }
    // The page itself decides for relative links.
    EXPECT_FALSE(normalize_url("https://[bad/x", "y").has_value());
    EXPECT_FALSE(normalize_url("ftp://shop.example/", "y").has_value());
    EXPECT_FALSE(normalize_url("shop.example", "shop.example").has_value());
}

TEST(NormalizeUrl, SurvivesInvalidUtf8AndControlCharacters)
{
    const std::string links[] = {"\xFF\xFE/x",
                                 "/a\xC3",
                                 "\xED\xA0\x80",
                                 std::string("/a\0b", 4),
                                 "https://SH\xC3OP.example/",
                                 "\x80\x80"};
    for (const auto& link : links) {
        const auto result = normalize_url(PAGE, link);
        if (result) {
            EXPECT_TRUE(result->normalized_url.starts_with("https://")) << result->normalized_url;
        }
    }
    const auto mixed = normalize_url(PAGE, "https://\xC3\x84\xFF.example/");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ(mixed->normalized_url, "https://\xC3\xA4\xFF.example/");
}

TEST(SplitUrl, SplitsLeniently)
{
    struct Case {
        std::string url;
        UrlParts parts;
    };
    const Case cases[] = {
        {"HTTPS://Shop.EXAMPLE:443/a/b;v=2?q=1#f",
         {"https", "Shop.EXAMPLE:443", "/a/b", "q=1", "f"}},
        {"https://shop.example", {"https", "shop.example", "", "", ""}},
        {"https://shop.example/a;x/b;y;z", {"https", "shop.example", "/a;x/b", "", ""}},
        {"http:a;b", {"http", "", "a", "", ""}},
        {"ftp://h/a;b", {"ftp", "h", "/a;b", "", ""}},  // parameters only for http and https
        {"//cdn.example/x?#", {"", "cdn.example", "/x", "", ""}},
        {"localhost:8080/x", {"localhost", "", "8080/x", "", ""}},
        {"1a:b", {"", "", "1a:b", "", ""}},
        {"a b:c", {"", "", "a b:c", "", ""}},
        {"https://u@[::1]:8/p", {"https", "u@[::1]:8", "/p", "", ""}},
        {"https://h/a?b#c?d#e", {"https", "h", "/a", "b", "c?d#e"}},
        {"", {"", "", "", "", ""}},
    };
    for (const auto& c : cases) {
        const auto parts = split_url(c.url);
        ASSERT_TRUE(parts.has_value()) << c.url;
        EXPECT_EQ(*parts, c.parts) << c.url;
    }
    EXPECT_FALSE(split_url("https://[::1/x").has_value());
    EXPECT_FALSE(split_url("https://::1]/x").has_value());
    EXPECT_TRUE(split_url("https://h/[x]").has_value());  // brackets outside the network location
}

TEST(ParseParts, GivesTheStoredColumnsAndThrowsForAnUnsplittableUrl)
{
    EXPECT_EQ(parse_parts("https://Shop.EXAMPLE:443/a/b;v=2?q=1"),
              (UrlParts{"https", "Shop.EXAMPLE:443", "/a/b", "q=1", ""}));
    try {
        parse_parts("https://[FE80::1/x");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("https://[FE80::1/x"), std::string::npos);
    }
}

TEST(IsInternalUrl, ComparesFoldedNetworkLocations)
{
    struct Case {
        std::string root;
        std::string url;
        bool internal;
    };
    const Case cases[] = {
        {"shop.example", "https://shop.example/x", true},
        {"shop.example", "http://SHOP.example/y", true},
        {"SHOP.example", "https://shop.EXAMPLE/", true},
        {"shop.example", "https://blog.shop.example/", false},
        {"shop.example", "https://shop.example:8080/", false},
        {"shop.example", "https://ann@shop.example/", false},
        {"shop.example", "https://[shop.example/", false},
        {"shop.example:443", "https://shop.example/", false},
        {"bücher.example", "https://BÜCHER.example/", true},
        {"", "/relative", true},
        {"shop.example", "\xFF\xFE", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_internal_url(c.root, c.url), c.internal) << c.root << " " << c.url;
    }
}

TEST(IsHtmlLike, TestsTheContentTypeThenThePath)
{
    struct Case {
        std::string content_type;
        std::string url;
        bool html_like;
    };
    const Case cases[] = {
        {"TEXT/HTML; Charset=UTF-8", "https://shop.example/x.php", true},
        {"application/xhtml+xml", "https://shop.example/x", true},
        {"text/xml", "https://shop.example/x", true},
        {"application/xml-dtd", "https://shop.example/x", true},
        {"text/plain", "https://shop.example/a.html", true},
        {"application/rss+xml", "https://shop.example/feed", false},
        {"application/rss+xml", "https://shop.example/feed.XML", true},
        {"image/svg+xml", "https://shop.example/a.svg", false},
        {"", "https://shop.example", false},
        {"", "https://shop.example/", true},
        {"", "https://shop.example/page.html;v=1", true},
        {"", "https://shop.example/a.php?x=1.html", false},
        {"", "https://shop.example/a.shtml", false},
        {"", "https://shop.example/a.xhtml", true},
        {"", "https://shop.example/A.HTM", true},
        {"", "https://shop.example/x#a.html", false},
        {"", "https://[bad/a.html", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_html_like(c.content_type, c.url), c.html_like)
            << c.content_type << " " << c.url;
    }
}

}  // namespace
}  // namespace sitelark
