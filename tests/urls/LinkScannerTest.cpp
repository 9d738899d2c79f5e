#include "urls/HtmlLinks.h"
#include "urls/LinkScanner.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace sitelark {
namespace {

using Links = std::vector<DiscoveredLink>;

std::string describe(const PageLinks& page)
{
    std::string text;
    for (const auto& link : page.links)
        text += std::string(link.link_type) + " " + link.url + "\n";
    text += page.base_href ? "base " + *page.base_href + "\n" : "no base\n";
    for (const auto& anchor : page.anchors)
        text += "#" + anchor + "\n";
    return text;
}

std::optional<PageLinks> scan(const std::string& html)
{
    ScanCost cost;
    return scan_page_links(html, std::numeric_limits<std::size_t>::max(), cost);
}

// The constructs where building the tree decides which elements exist. For each, whether the
// scan reads the page itself or hands it to the tree parser; either way the result is the
// tree parser's.
TEST(LinkScanner, GivesTheTreeParsersResultOnEveryConstruct)
{
    struct Case {
        const char* name;
        std::string html;
        bool scanned;
    };
    const Case cases[] = {
        {"ordinary page",
         "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>T</title>"
         "<link rel=stylesheet href=/s.css><script src=/a.js></script></head><body id=top>"
         "<a href=x.html name=n>x</a><img src=i.png><form action=/f><input name=q></form>",
         true},
        {"nested forms", "<form action=a><div><form action=b id=f2></div></form><form action=c>",
         true},
        {"a form closed by its parent still blocks the next",
         "<div><form action=a></div><form action=b id=b></form><form action=c>", true},
        {"form in a table", "<table><form action=t id=t><tr><td><form action=u></table>", true},
        {"select", "<select><option><a href=in-select>x</a></select><a href=after>", false},
        {"template", "<template><a href=t id=t></template><a href=real>", false},
        {"foster parenting",
         "<a href=0></a><table><tr><td><a href=1>1</a></td></tr><a href=2 id=moved></a><tr>"
         "<td><a href=3>3</a></table>",
         true},
        {"an unclosed link in a cell", "<table><tr><td><a href=1>1</td></tr><a href=2></table>",
         true},
        {"text a table moves out of it", "<table id=t>moved text<tr><td id=c>x</table>", false},
        {"white space in a table", "<table id=t>\n <tr>\n <td id=c>x</td> </tr>\n</table>", true},
        {"table tags outside a table make nothing",
         "<td id=lost><tr id=lost2><caption id=c><col id=col><tbody id=tb><a href=ok>", true},
        {"tables in cells and captions",
         "<table><caption id=cap><table><td id=inner></table></caption><tr><td><table><tr>"
         "<td id=deep></table><td id=next></table><td id=outside>",
         true},
        {"a table straight in a table ends it", "<table><table><td id=a></table><td id=after>",
         true},
        {"cells closed by section and row end tags",
         "<table><thead><tr><th></tbody><td id=a></thead><td id=b></tr><td id=c></table>"
         "<td id=d>",
         true},
        {"inline svg", "<svg id=s><g id=g><path id=p d='M0 0'/></g></svg><a href=after>", true},
        {"svg with a link", "<svg><a href=svg-link>x</a></svg>", false},
        {"svg breakout", "<svg><p id=p><a href=x></svg>", false},
        {"svg in a table", "<table><svg><g id=g></g></svg></table>", false},
        {"math", "<math><mi id=m></mi></math>", false},
        {"noscript in the head", "<head><noscript><link href=ns.css></noscript></head>", false},
        {"noscript in the body", "<body><noscript><img src=n.png id=n></noscript>", true},
        {"plaintext", "<plaintext><a href=never>", false},
        {"raw text elements",
         "<script>var s='<a href=js>';</script><style>a{}</style><textarea><a href=ta>"
         "</textarea><title><a href=ti></title><xmp><a href=x></xmp><iframe src=f>"
         "<a href=if></iframe><noembed><a href=ne></noembed><noframes><a href=nf></noframes>"
         "<a href=after>",
         true},
        {"end tags of raw text in other case and with attributes",
         "<SCRIPT src=s.js>x</Script foo='>'><a href=after><style>x</stylex></style >", true},
        {"escaped script text", "<script><!--<script></script><a href=h></script>--></script>",
         false},
        {"script to the end of the page", "<script><a href=x>", false},
        {"unclosed comment", "<a href=x>x</a><!-- unclosed <a href=y>", false},
        {"unclosed attribute", "<a href=x>x</a><a href=\"unclosed>", false},
        {"unclosed tag", "<a href=x>x</a><img src=y", false},
        {"comments, declarations and bogus comments",
         "<!--><a href=1><!---><a href=2><!-- --!><a href=3><!-- -- --><a href=4>"
         "<? pi ><a href=5></ bogus ><a href=6><!DOCTYPE x 'a>b'><a href=7>",
         true},
        {"an empty end tag", "<a href=1></><a href=2>", false},
        {"common character references",
         "<a href='?a=1&b=2&amp;c=&lt;&gt;&quot;&apos;&#65;&#x42;&nbsp;&#233;&x=&copy=1&z'>", true},
        {"a legacy reference without its semicolon", "<a href='?x&copy'>", false},
        {"a rare named reference", "<a href='&eacute;'>", false},
        {"a numeric reference the parser replaces", "<a href='&#128;&#0;'>", false},
        {"references elsewhere than in kept values", "<p title='&eacute;'>&eacute;<a href=x>",
         true},
        {"carriage return in a value", "<a href='a\rb'>", false},
        {"a base after links", "<a href=before></a><base href=/late/><base href=/later/>", true},
        {"a base in the body", "<body><p>x<base target=t><base href=b>", true},
        {"html and body attributes merged", "<html id=h><body id=b><html id=h2 lang=x><body id=b2>",
         false},
        {"html and body repeated bare", "<html id=h><body id=b><html><body><a href=x>", true},
        {"head after the head", "<head id=h1></head><head id=h2><a href=x>", true},
        {"text starts the body", "x<html id=late><a href=y>", false},
        {"image and isindex", "<image src=i.png id=im><a href=x>", false},
        {"frameset", "<frameset><frame src=f></frameset>", false},
        {"formatting elements cloned around a block", "<b><a href=1 id=a><p>x</b>y</a>z<i>w",
         false},
        {"formatting elements re-created", "<p><b id=b>x<p>y<p><i>z</i>", true},
        {"byte order mark", "\xEF\xBB\xBF<a href=bom>", false},
        {"invalid UTF-8", "<a href=\"caf\xC3\xA9\xFF\">", false},
        {"NUL byte", std::string("<a href=\"/a\0b\">", 15), false},
        {"UTF-8 kept as written", "<a href=\"/caf\xC3\xA9/\xF0\x9F\x98\x80\" id=\xE2\x82\xAC>",
         true},
        {"repeated attributes and upper case", "<A HREF=U href=l ID=i id=j>x</A>", true},
        {"a repeated attribute without a value", "<a r r href=x id=y>", false},
        {"a control character in a value", "<base href='\x0Fx'>", false},
        // Both names become U+FFFD there, a repeat without a value, which drops the href after it.
        {"control characters in names", "<a \x19 \x01 href=x>", false},
    };
    for (const Case& c : cases) {
        const PageLinks tree = extract_page_links_by_tree(c.html);
        const std::optional<PageLinks> scanned = scan(c.html);
        EXPECT_EQ(scanned.has_value(), c.scanned) << c.name;
        if (scanned) {
            EXPECT_EQ(describe(*scanned), describe(tree)) << c.name;
        }
        // What the crawl asks first, to lease the tree parser's memory only when it must.
        const std::optional<PageLinks> by_scan = extract_page_links_by_scan(c.html);
        EXPECT_EQ(by_scan.has_value(), c.scanned) << c.name;
        if (by_scan) {
            EXPECT_EQ(describe(*by_scan), describe(tree)) << c.name;
        }
        EXPECT_EQ(describe(extract_page_links(c.html)), describe(tree)) << c.name;
    }
}

TEST(LinkScanner, ReadsWhatTheTreeParserReads)
{
    // A few results spelt out, so that the reference itself is checked too.
    const PageLinks page = extract_page_links(
        "<a href=a1 id=x></a><base href=/b/><table><tr><td id=y><form action=f></form>"
        "<form action=g></table><td id=z><svg id=s><path id=p /></svg><img src=i>");
    EXPECT_EQ(page.links, (Links{{"a1", "anchor"}, {"i", "image"}, {"f", "form"}, {"g", "form"}}));
    EXPECT_EQ(page.base_href, "/b/");
    EXPECT_EQ(page.anchors, (std::vector<std::string>{"p", "s", "x", "y"}));
}

TEST(LinkScanner, LeavesToTheTreeParserThePagesItMayRefuse)
{
    // A page the tree parser refuses for its memory is refused still, and one beyond the bound
    // on links.
    std::string page;
    for (int i = 0; i < 2000; ++i)
        page += "<p class=c><a href=/" + std::to_string(i) + ">x</a></p>";
    ASSERT_TRUE(scan(page).has_value());
    HtmlParseLimits tight;
    tight.base_memory = 0;
    tight.memory_per_byte = 4;
    EXPECT_THROW(extract_page_links(page, tight), HtmlError);
    EXPECT_FALSE(extract_page_links_by_scan(page, tight).has_value());
    HtmlParseLimits few;
    few.max_links = 10;
    EXPECT_THROW(extract_page_links(page, few), HtmlError);
    EXPECT_FALSE(extract_page_links_by_scan(page, few).has_value());
    // A page nested beyond the bound is refused before either reads it.
    HtmlParseLimits shallow;
    shallow.max_nesting = 8;
    std::string deep;
    for (int i = 0; i < 20; ++i)
        deep += "<div>";
    EXPECT_THROW(extract_page_links_by_scan(deep, shallow), HtmlError);
    // A tag with more attributes than the scan reads.
    std::string crowded = "<p";
    for (int i = 0; i < 300; ++i)
        crowded += " a" + std::to_string(i);
    crowded += "><a href=x>";
    EXPECT_FALSE(scan(crowded).has_value());
    EXPECT_EQ(extract_page_links(crowded).links, (Links{{"x", "anchor"}}));
}

}  // namespace
}  // namespace sitelark
