#include "urls/HtmlLinks.h"
#include "urls/NestingDepth.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {

void PrintTo(const DiscoveredLink& link, std::ostream* os)
{
    *os << "(" << testing::PrintToString(link.url) << ", " << link.link_type << ")";
}

namespace {

using Links = std::vector<DiscoveredLink>;

Links extract(std::string_view html)
{
    return extract_links_from_html("https://shop.example/docs/index.html", html);
}

TEST(ExtractLinks, GroupsBySelectorRowThenDocumentOrder)
{
    const std::string html = R"(<!DOCTYPE html><html><head>
        <link rel="stylesheet" href="/s.css"><script src="/head.js"></script>
        <link rel="icon" href="/favicon.ico"></head><body>
        <form action="/search"><img src="a.png"><a href="b.html">b</a></form>
        <video src="v.mp4"><source src="v.webm"><audio src="s.ogg"></audio></video>
        <iframe src="/frame.html"></iframe><a href="c.html">c</a><script src="/body.js"></script>
        <img src="d.png"></body></html>)";
    const Links expected = {
        {"b.html", "anchor"},
        {"c.html", "anchor"},
        {"/s.css", "stylesheet/link"},
        {"/favicon.ico", "stylesheet/link"},
        {"/head.js", "script"},
        {"/body.js", "script"},
        {"a.png", "image"},
        {"d.png", "image"},
        {"/frame.html", "iframe"},
        {"v.webm", "media-source"},
        {"v.mp4", "video"},
        {"s.ogg", "audio"},
        {"/search", "form"},
    };
    EXPECT_EQ(extract(html), expected);
}

TEST(ExtractLinks, ReadsOnlyNonEmptyAttributesOfTheNineElements)
{
    struct Case {
        std::string html;
        Links expected;
    };
    const Case cases[] = {
        {"", {}},
        {"just text, no elements", {}},
        {"<A HREF=X.html>x</A>", {{"X.html", "anchor"}}},
        {"<a>x</a><a href>y</a><a href=\"\">z</a><form></form>", {}},
        {"<a href='   '>x</a>", {{"   ", "anchor"}}},
        {"<a href=same>1</a><a href=same>2</a>", {{"same", "anchor"}, {"same", "anchor"}}},
        {"<a href='/p?a=1&amp;b=2&lt;&#x41;'>x</a>", {{"/p?a=1&b=2<A", "anchor"}}},
        {"<a href=\"/Mixed/Case.HTML\">x</a>", {{"/Mixed/Case.HTML", "anchor"}}},
        {"<a href=first href=second>x</a>", {{"first", "anchor"}}},
        {"<!-- <a href=hidden>x</a> --><script>document.write('<a href=js>')</script>"
         "<style>a{background:url(<img src=css>)}</style>",
         {}},
        {"<noscript><img src=ns.png></noscript>", {{"ns.png", "image"}}},
        // Attributes and elements that are not in the table yield nothing.
        {"<img srcset='a.png 2x'><video poster=p.png></video><area href=m><object data=o>"
         "<embed src=e><base href=/base/><div style='background:url(s.png)'></div>",
         {}},
        {"<image src=rewritten.png>", {}},  // the parser's <img>, not the text's
        {"<svg><a href=svg-link>x</a><a xlink:href=xlink>y</a></svg>", {{"svg-link", "anchor"}}},
        {"<a href=\"/caf\xC3\xA9\xFF\">x</a>", {{"/caf\xC3\xA9\xEF\xBF\xBD", "anchor"}}},
        {std::string("<a href=\"/a\0b\">x</a>", 21),
         {{"/a\xEF\xBF\xBD"
           "b",
           "anchor"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract(c.html), c.expected) << c.html;
    }
}

TEST(ExtractLinks, KeepsOnlyElementsTheTextWroteInTheirTextOrder)
{
    // An unclosed <a> is re-created by the parser around later text and cloned by the
    // adoption agency; only the one written counts.
    EXPECT_EQ(extract("<p><a href=one>x<p>y</p><div>z</div>w"), (Links{{"one", "anchor"}}));
    EXPECT_EQ(extract("<a href=1><div><a href=2>x</a></div></a>"),
              (Links{{"1", "anchor"}, {"2", "anchor"}}));
    EXPECT_EQ(extract("<b><a href=1><p>x</b>y</a>z"), (Links{{"1", "anchor"}}));
    // Foster parenting moves elements out of a table, before it in the tree.
    EXPECT_EQ(extract("<a href=0>0</a><table><tr><td><a href=1>1</a></td></tr>"
                      "<a href=2>2</a><tr><td><a href=3>3</a></td></tr></table>"),
              (Links{{"0", "anchor"}, {"1", "anchor"}, {"2", "anchor"}, {"3", "anchor"}}));
    EXPECT_EQ(extract("<table><img src=moved.png><tr><td><img src=cell.png></table>"),
              (Links{{"moved.png", "image"}, {"cell.png", "image"}}));
}

TEST(ExtractLinks, ReportsTheFirstBaseElementWithAnHref)
{
    struct Case {
        std::string html;
        std::optional<std::string> base_href;
    };
    const Case cases[] = {
        {"<a href=x>x</a>", std::nullopt},
        {"<base target=_top><a href=x>x</a>", std::nullopt},
        {"<head><base href='/lib/'></head>", "/lib/"},
        {"<BASE HREF='https://cdn.example/a?x=1&amp;y=2'>", "https://cdn.example/a?x=1&y=2"},
        // The first with an href counts, wherever it stands; an empty one too.
        {"<base target=_top><base href=first><base href=second>", "first"},
        {"<body><p>text<base href=in-body></p><base href=later>", "in-body"},
        {"<base href=''><base href=/ignored/>", ""},
        {"<base href='   '>", "   "},
        // Not in the document: a template's content, another namespace, the text of a script.
        {"<template><base href=/tpl/></template><base href=/real/>", "/real/"},
        {"<svg><base href=/svg/></svg>", std::nullopt},
        {"<script>document.write('<base href=/js/>')</script>", std::nullopt},
    };
    for (const auto& c : cases) {
        const PageLinks page = extract_page_links(c.html);
        EXPECT_EQ(page.base_href, c.base_href) << c.html;
    }
    const PageLinks page = extract_page_links("<base href=/b/><a href=a>x</a><img src=i>");
    EXPECT_EQ(page.links, (Links{{"a", "anchor"}, {"i", "image"}}));
}

TEST(ExtractLinks, ReportsTheFragmentTargetsThePageDeclares)
{
    using Anchors = std::vector<std::string>;
    struct Case {
        std::string html;
        Anchors anchors;
    };
    const Case cases[] = {
        {"<p>no targets</p>", {}},
        // An id on any element, a name on an "a" only; sorted, each once, empty ones left out.
        {"<h2 id=setup>S</h2><a name=old></a><div id=setup></div><p id=''>", {"old", "setup"}},
        {"<input name=q><meta name=viewport><img name=pic>", {}},
        {"<a id=x name=y href=#x>x</a>", {"x", "y"}},
        {"<span id='caf&eacute; 1'>", {"caf\xc3\xa9 1"}},
        // A template's content is no part of the document.
        {"<template><p id=tpl></p></template>", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_page_links(c.html).anchors, c.anchors) << c.html;
    // The links are what they were without the targets.
    EXPECT_EQ(extract_page_links("<a id=x href=#x>x</a>").links, (Links{{"#x", "anchor"}}));

    // Every target of a page that declares many, the last one too (a page of 100,000 ids lost
    // those beyond the first 10,000).
    std::string many;
    for (std::size_t i = 0; i < 100'000; ++i)
        many += "<i id=a" + std::to_string(i) + "></i>";
    const Anchors all = extract_page_links(many).anchors;
    EXPECT_EQ(all.size(), 100'000u);
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), "a99999"));
}

TEST(ExtractLinks, ParsesXmlDocumentsSilently)
{
    const std::string feed = R"(<?xml version="1.0" encoding="utf-8"?>
        <feed xmlns="http://www.w3.org/2005/Atom"><title>News</title>
        <link href="https://shop.example/"/><entry><link href="https://shop.example/n/1"/>
        <content type="html">&lt;a href="escaped"&gt;</content></entry></feed>)";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Links links = extract(feed);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(links, (Links{{"https://shop.example/", "stylesheet/link"},
                            {"https://shop.example/n/1", "stylesheet/link"}}));
}

/// Runs the extraction on a thread with a 1 MB stack, so that any recursion over the depth of
/// the tree shows up as a crash; a refusal comes back as its message.
struct SmallStackResult {
    Links links;
    std::string error;
};

SmallStackResult extract_on_small_stack(const std::string& html, const HtmlParseLimits& limits)
{
    struct Job {
        const std::string* html;
        const HtmlParseLimits* limits;
        SmallStackResult result;
    } job{&html, &limits, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 1024 * 1024);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            try {
                j->result.links = extract_links_from_html("", *j->html, *j->limits);
            } catch (const std::exception& e) {
                j->result.error = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(created, 0);
    if (created == 0) {
        pthread_join(thread, nullptr);
    }
    return job.result;
}

std::string repeat(std::string_view unit, int count)
{
    std::string text;
    text.reserve(unit.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        text.append(unit);
    }
    return text;
}

TEST(ExtractLinks, SurvivesHostilePages)
{
    struct Case {
        std::string name;
        std::string html;
        std::size_t links;
    };
    const Case cases[] = {
        {"4,000 unclosed span elements", repeat("<span>", 4000) + "<a href=x>", 1},
        {"300,000 unclosed paragraphs", repeat("<p>", 300000) + "<img src=deep.png>", 1},
        {"100,000 unclosed links", repeat("<a href=x>", 100000), 100000},
        {"4,000 nested tables", repeat("<table><tr><td><a href=t>", 4000), 4000},
    };
    // Gumbo with its default options took 13 s of CPU time for the first page; here each must
    // parse within 3 s of CPU time (measured on the parsing thread, so load on the machine does
    // not count; generous for sanitizer builds). Wall-clock figures are in the benchmark.
    HtmlParseLimits limits;
    limits.cpu_time = std::chrono::seconds(3);
    // Memory enough for 300,000 nested elements (50 bytes for each byte of the page, beyond the
    // default bound): what is tested here is the stack, not the memory bound.
    limits.base_memory = std::size_t{256} << 20;
    for (const auto& c : cases) {
        const SmallStackResult result = extract_on_small_stack(c.html, limits);
        EXPECT_EQ(result.error, "") << c.name;
        EXPECT_EQ(result.links.size(), c.links) << c.name;
    }
}

TEST(ExtractLinks, RefusesPagesBeyondTheParseLimits)
{
    // Each <p> closes the open <b> elements, and the text after it makes the parser re-create
    // all fifty: 80 KB of text would take 260 MB.
    std::string clones = "<p>";
    for (int i = 0; i < 50; ++i) {
        clones += "<b id=" + std::to_string(i) + ">";
    }
    clones += repeat("<p>x", 20000);
    // Every <div> makes the parser scan the stack of open elements, here 4,000 deep.
    const std::string divs_below_deep_nesting =
        repeat("<div>", 4000) + repeat("<div></div>", 300000);
    const std::string nested_divs = repeat("<div>", 300000);
    // An element with one attribute, repeated: 59 bytes of parser memory for each byte, more
    // than twice what real pages take, so the default bound refuses it.
    const std::string bare_attributes = repeat("<a b=c>", 150000);
    const std::size_t default_bound = html_parse_memory(bare_attributes.size(), {});
    EXPECT_EQ(default_bound, (std::size_t{16} << 20) + 24 * bare_attributes.size());
    // A parse whose cancel flag is set ends at its first block.
    const std::atomic<bool> cancelled{true};
    HtmlParseLimits cancelling;
    cancelling.cancel = &cancelled;
    // Links of any kind count, repeated ones too: at the bound a page is read, beyond it not.
    const std::string three_links = "<a href=x></a><img src=x><link href=y>";
    HtmlParseLimits two_links;
    two_links.max_links = 2;
    HtmlParseLimits three;
    three.max_links = 3;
    EXPECT_EQ(extract_links_from_html("", three_links, three).size(), 3u);

    struct Case {
        std::string name;
        const std::string* html;
        HtmlParseLimits limits;
        std::string message;
    };
    const Case cases[] = {
        {"re-created formatting elements",
         &clones,
         {8u << 20, 32, std::chrono::seconds(60)},
         "HTML page of 80443 bytes needs more than 10 MiB to parse; refused"},
        {"scans of a deep stack",
         &divs_below_deep_nesting,
         {1u << 30, 32, std::chrono::milliseconds(300)},
         "HTML page of 3320000 bytes takes more than 300 ms of CPU time to parse; refused"},
        {"deep nesting",
         &nested_divs,
         {},
         "HTML page of 1500000 bytes nests elements more than 4096 deep; refused"},
        {"one bare attribute repeated, default limits",
         &bare_attributes,
         {},
         "HTML page of 1050000 bytes needs more than " + std::to_string(default_bound >> 20) +
             " MiB to parse; refused"},
        {"cancelled", &divs_below_deep_nesting, cancelling,
         "Parse of the HTML page of 3320000 bytes cancelled"},
        {"more links than the bound", &three_links, two_links,
         "HTML page of 38 bytes holds more than 2 links; refused"},
    };
    for (const auto& c : cases) {
        try {
            extract_links_from_html("", *c.html, c.limits);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const HtmlError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        // The thread's parser memory is intact for the next page.
        EXPECT_EQ(extract("<a href=next>x</a>"), (Links{{"next", "anchor"}})) << c.name;
    }
}

TEST(NestingDepth, CountsWhatDeepensTheTree)
{
    struct Case {
        const char* html;
        std::size_t depth;
    };
    const Case cases[] = {
        {"<div><DIV><p>x</div></div><span>", 2},
        {"<p><p><li><li><td><tr><br><img src=x><hr>", 0},  // inferred ends and void elements
        {"<div/><span />", 0},
        {"<!-- <div><div> --><span>", 1},
        {"<script>'<div><div><div>'</SCRIPT><div>", 1},
        {"<style>a<b{}</style><textarea><q><q></textarea>", 0},
        {"a < b and c<d> e</d></d></d><i>", 1},
        {"<!doctype html><?pi x?></><div", 0},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(estimated_nesting_depth(c.html, 100), c.depth) << c.html;
    // It stops as soon as the limit is passed.
    EXPECT_EQ(estimated_nesting_depth(repeat("<div>", 1000), 10), 11u);
}

TEST(ExtractLinks, GivesTheSameResultsOnManyThreadsAtOnce)
{
    std::string page;
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        page += "<p><a href=\"../p/" + n + ".html#x\">" + n + "</a><img src=\"/i/" + n +
                ".png\"><table><a href=\"/f/" + n + "\">f</a></table>";
    }
    const Links expected = extract(page);
    ASSERT_EQ(expected.size(), 1500u);

    std::atomic<int> mismatches{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int round = 0; round < 10; ++round) {
                    if (extract(page) != expected) {
                        ++mismatches;
                    }
                    // A refused page in between must leave the thread's parser memory usable.
                    try {
                        extract_links_from_html("", page, {1u << 20, 0, std::chrono::seconds(60)});
                        ++mismatches;
                    } catch (const HtmlError&) {
                    }
                }
            });
        }
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ExtractLinks, RefusesPagesThatMakeTheParserFail)
{
    // Gumbo 0.10.1 fails assertions (and calls abort) on foreign content in a table: these are
    // the smallest pages found for three of them.
    const std::string pages[] = {
        "<a href=before></a><table><svg><title><![CDATA[x]]>y",  // handle_in_table
        "<table><math><mi><![CDATA[x]]> ",
        "<table><svg><td><title><select></table>",  // close_current_cell
        "<table><svg><select><title><select><td>",  // node_qualified_tag_is
    };
    for (const auto& page : pages) {
        testing::internal::CaptureStderr();
        try {
            extract(page);
            ADD_FAILURE() << page << ": no exception";
        } catch (const HtmlError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "HTML page of " + std::to_string(page.size()) +
                          " bytes makes the HTML parser fail (gumbo assertion); refused");
        }
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Assertion"), std::string::npos);
        EXPECT_EQ(extract("<a href=next>x</a>"), (Links{{"next", "anchor"}}));
    }
    // Outside a parse, abort() still ends the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::abort(), "");
}

}  // namespace
}  // namespace sitelark
