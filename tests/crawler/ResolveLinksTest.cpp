/*
 * Checks how the links of one page become two lists: the URLs to catalogue and the references the
 * page makes. The helper resolve() calls resolve_links() with a fixed page and copies the outcome
 * into plain strings that the tests can compare. Both lists keep the order in which links were met
 * and drop repeats, but by different keys: a URL by its normalized form, a reference by target,
 * kind and fragment together.
 */
#include "crawler/ResolveLinks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sitelark {
namespace {

struct Resolved {
    std::vector<std::string> found;  // the normalized URLs catalogued, in order
    std::vector<PageReference> references;
};

// Relative links resolve against /dir/, and a bare fragment refers to the page itself.
// resolve_links() writes the references through the pointer into `out`, while the found URLs come
// back in its result.
Resolved resolve(const std::vector<DiscoveredLink>& page_links,
                 ExternalLinks external = ExternalLinks::ignore)
{
    const std::string base = "http://site.test/dir/page.html";
    const std::string page_key = "http://site.test/dir/page.html";
    const std::string root = "site.test";
    Resolved out;
    const ResolvedLinks resolved = resolve_links(
        {page_links, std::nullopt, {}}, {base, page_key, root, external, &out.references, {}});
    for (const FoundLink& f : resolved.found)
        out.found.emplace_back(f.normalized_url);
    return out;
}

TEST(ResolveLinksTest, EachLinkOnceAndEachReferenceOnceInTheOrderMet)
{
    const Resolved r = resolve({
        {"a.html", "anchor"},
        {"#top", "anchor"},
        {"a.html#x", "anchor"},
        {"http://other.test/", "anchor"},
        {"A.HTML", "anchor"},  // another path: another link
        {"a.html", "img"},     // the same link of another kind: another reference
        {" #top ", "anchor"},
        {"a.html#x", "anchor"},
        {"http://other.test/#y", "anchor"},
        {"mailto:someone@site.test", "anchor"},
    });
    // Ten links give two URLs. The fragment link leads back to the page, the other host is ignored
    // in this mode, and mailto is no page.
    EXPECT_EQ(r.found, (std::vector<std::string>{"http://site.test/dir/a.html",
                                                 "http://site.test/dir/A.HTML"}));
    // An ignored external link still counts as a reference, and " #top " equals "#top" once
    // trimmed.
    const std::vector<PageReference> expected = {
        {"http://site.test/dir/a.html", "anchor", ""},
        {"http://site.test/dir/page.html", "anchor", "top"},
        {"http://site.test/dir/a.html", "anchor", "x"},
        {"http://other.test/", "anchor", ""},
        {"http://site.test/dir/A.HTML", "anchor", ""},
        {"http://site.test/dir/a.html", "img", ""},
        {"http://other.test/", "anchor", "y"},
    };
    EXPECT_EQ(r.references, expected);
}

TEST(ResolveLinksTest, APageOfManyRepeatedLinksKeepsEachDistinctReferenceOnce)
{
    // Far more links than a small table holds, each of them three times over.
    std::vector<DiscoveredLink> links;
    // Even numbers give 250 pages such as p0.html, odd ones 250 fragments of this page such as
    // #f1.html. Hence 250 URLs but 500 references.
    for (int round = 0; round < 3; ++round)
        for (int n = 0; n < 500; ++n)
            links.push_back({(n % 2 ? "#f" : "p") + std::to_string(n) + ".html", "anchor"});
    const Resolved r = resolve(links, ExternalLinks::follow);
    EXPECT_EQ(r.found.size(), 250u);
    ASSERT_EQ(r.references.size(), 500u);
    EXPECT_EQ(r.references[0].target, "http://site.test/dir/p0.html");
    EXPECT_EQ(r.references[1].target, "http://site.test/dir/page.html");
    EXPECT_EQ(r.references[1].fragment, "f1.html");
    EXPECT_EQ(r.references[499].fragment, "f499.html");
}

}  // namespace
}  // namespace sitelark
