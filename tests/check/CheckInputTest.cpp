// sitelark-check's inputs other than one seed URL: a folder of the site's files, a list of URLs
// and sitemaps.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

// Creates the folders above `path` and replaces a file already there. The stream is a temporary,
// closed at the end of its statement, so the text is on disk before a child is started to read it.
void write(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

/// The broken targets of a JSON report, each with its linking pages ("" for none).
std::set<std::pair<std::string, std::string>> broken_of(const std::string& json_path)
{
    // A report that was not written reads as an empty string, which makes parse() throw, so the
    // test fails rather than seeing no broken links.
    const auto json = nlohmann::json::parse(read_file(json_path));
    // A set, so neither the order of the report nor repeated pairs matter to a comparison.
    std::set<std::pair<std::string, std::string>> found;
    // Both lists are read because a link that fails on another host is reported apart from the
    // broken ones.
    for (const char* key : {"broken_links", "failed_external_links"}) {
        for (const auto& link : json[key]) {
            if (link["linked_from"].empty()) {
                found.emplace(link["url"], "");  // a URL of the list
            }
            for (const auto& from : link["linked_from"]) {
                found.emplace(link["url"], from["url"]);
            }
        }
    }
    return found;
}

TEST(CheckInputs, AFolderIsCheckedAsTheSiteItIsPublishedAs)
{
    TempDir dir;
    const std::string site = dir.file("public");
    // The links cover a folder without its trailing slash, absolute URLs on the published host, a
    // file that exists, one that does not, and a fragment. Only /missing/page.html is broken in
    // both cases below; gone.html counts just when example.org is the folder's own site.
    write(site + "/index.html",
          page({"docs", "https://example.org/docs/", "https://example.org/gone.html",
                "img/logo.png", "/missing/page.html", "/docs/index.html#intro"}));
    // The id is what `#intro` in the index page points to, so the report must list no missing
    // anchor.
    write(site + "/docs/index.html", "<h1 id=\"intro\">Docs</h1>" + page({"../img/logo.png"}));
    write(site + "/img/logo.png", "PNG");
    struct Case {
        std::vector<std::string> flags;
        std::string root;  ///< where the folder's pages are reported
    };
    // Without --site-url, example.org is another site: not fetched here (only local servers).
    const Case cases[] = {{{"--site-url", "https://example.org"}, "https://example.org/"},
                          {{"--external", "ignore"}, "http://localhost/"}};
    for (const Case& c : cases) {
        std::vector<std::string> args = c.flags;
        // The folder takes the place of the seed URL. Both cases use one catalogue, hence --fresh.
        args.insert(args.end(),
                    {"--fresh", "--db", dir.file("f.db"), "--report", dir.file("f.json"), site});
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Broken files are named by the URL they would be published at, not by their path on disk,
        // and so is the page that links to them.
        std::set<std::pair<std::string, std::string>> expected{
            {c.root + "missing/page.html", c.root}};
        // An absolute link to the published site is a file of the folder only with --site-url.
        if (c.flags.front() == "--site-url") {
            expected.emplace(c.root + "gone.html", c.root);
        }
        EXPECT_EQ(broken_of(dir.file("f.json")), expected) << r.out;
        const auto json = nlohmann::json::parse(read_file(dir.file("f.json")));
        EXPECT_EQ(json["crawl"]["seed"], c.root);
        EXPECT_TRUE(json["missing_anchors"].empty()) << json["missing_anchors"].dump();
    }
}

TEST(CheckInputs, AFolderIsRefusedWithAnotherSeedsFlags)
{
    TempDir dir;
    std::filesystem::create_directories(dir.file("public"));
    // In order: a scheme that is not HTTP, a site URL that names a page instead of a folder, and
    // --site-url together with a URL as the seed.
    const std::vector<std::vector<std::string>> cases{
        {"--site-url", "ftp://example.org/", dir.file("public")},
        {"--site-url", "https://example.org/a.html", dir.file("public")},
        {"--site-url", "https://example.org/", "http://127.0.0.1:9/"},
    };
    for (std::vector<std::string> args : cases) {
        // The catalogue is named first so that its absence at the end shows the refusal came
        // before it was created.
        args.insert(args.begin(), {"--db", dir.file("x.db")});
        EXPECT_EQ(run(dir, args).status, 2) << testing::PrintToString(args);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.db")));
}

TEST(CheckInputs, AListOfUrlsIsCheckedAndWithFollowCrawled)
{
    TempDir dir;
    LocalSite other;
    other.page("/fine", "<p>fine</p>");
    other.start();
    LocalSite site;
    // Both / and /listed link to /deeper-missing, but / is not in the list. With --follow the
    // expected linking page is /listed alone, so a crawl that started from the site's root would
    // be noticed.
    site.page("/", page({"/deeper-missing"})).page("/listed", page({"/deeper-missing"}));
    site.page("/gone", "gone", "text/plain", 404);
    site.start();
    // The list holds a comment, a blank line and a URL with blanks on both sides, and it spans two
    // servers.
    write(dir.file("urls.txt"), "# to check\n" + site.url("/listed") + "\n\n  " +
                                    site.url("/gone") + "  \n" + other.url("/fine") + "\n");
    struct Case {
        std::vector<std::string> args;
        bool from_stdin;
        std::set<std::pair<std::string, std::string>> broken;
    };
    // A URL of the list has no linking page, which broken_of() gives as "".
    const std::set<std::pair<std::string, std::string>> listed{{site.url("/gone"), ""}};
    const Case cases[] = {
        {{"--urls-from", dir.file("urls.txt")}, false, listed},
        {{"--urls-from", "-"}, true, listed},
        {{"--follow", "--urls-from", dir.file("urls.txt")},
         false,
         {{site.url("/gone"), ""}, {site.url("/deeper-missing"), site.url("/listed")}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--fresh", "--db", dir.file("l.db"), "--report",
                                      dir.file("l.json")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished r{};
        // Child does not redirect standard input, so the list is fed through a shell. The `exec`
        // makes the exit status the checker's own.
        if (c.from_stdin) {
            std::string command = "exec '" SITELARK_CHECK_PROGRAM "'";
            for (const std::string& a : args) {
                command += " '" + a + "'";
            }
            r = run(dir, {"-c", command + " < '" + dir.file("urls.txt") + "'"}, "/bin/sh");
        } else {
            r = run(dir, args);
        }
        EXPECT_EQ(r.status, 1) << testing::PrintToString(c.args) << r.out << r.err;
        auto broken = broken_of(dir.file("l.json"));
        EXPECT_EQ(broken, c.broken) << testing::PrintToString(c.args) << r.out;
        const auto json = nlohmann::json::parse(read_file(dir.file("l.json")));
        EXPECT_EQ(json["status_counts"]["2xx"], 2) << r.out;  // /listed and /fine
    }
    // Once for each of the three runs: every run starts afresh, and --follow does not fetch a
    // listed page twice.
    EXPECT_EQ(other.hits("/fine"), 3U);
}

TEST(CheckInputs, ABadListIsRefusedBeforeAnyRequest)
{
    TempDir dir;
    LocalSite site;
    site.page("/", "<p>x</p>");
    site.start();
    // A list with no URL in it is refused, and so is one whose first URL is good and whose second
    // line is not: one bad line rejects the whole list.
    const std::vector<std::pair<std::string, int>> cases{
        {"# nothing\n\n", 3},
        {site.url() + "\nftp://example.org/\n", 3},
        {site.url() + "\nnot a url\n", 3},
    };
    for (const auto& [list, status] : cases) {
        write(dir.file("bad.txt"), list);
        const Finished r = run(dir, {"--db", dir.file("b.db"), "--urls-from", dir.file("bad.txt")});
        EXPECT_EQ(r.status, status) << list << r.err;
        EXPECT_NE(r.err.find("bad.txt"), std::string::npos) << r.err;
    }
    // bad.txt still holds the last bad list, which alone gives 3. The 2 shows that a list combined
    // with a seed is refused as a usage error first.
    EXPECT_EQ(run(dir, {"--urls-from", dir.file("bad.txt"), site.url()}).status, 2);
    // --follow needs a list or it is a usage error.
    EXPECT_EQ(run(dir, {"--follow", site.url()}).status, 2);
    // Not even the valid first URL of the bad lists was requested.
    EXPECT_EQ(site.total_hits(), 0U);
}

// Compresses `text` in one deflate() call. Adding 16 to the window bits makes zlib write a gzip
// header and trailer instead of its own format.
std::string gzipped(const std::string& text)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string in = text;
    // deflateBound() needs the initialised stream, so it comes after deflateInit2(). With the
    // output buffer at least that large, a single call with Z_FINISH completes the stream; the
    // buffer is then cut to what was written.
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The blanks inside `<loc>` and the `<lastmod>` are deliberate input: a reader has to trim the one
// and pass over the other. URLs are inserted unescaped, so they must not contain `&` or `<`.
std::string urlset(const std::vector<std::string>& urls)
{
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (const std::string& url : urls) {
        xml += "<url><loc> " + url + " </loc><lastmod>2026-01-01</lastmod></url>";
    }
    return xml + "</urlset>\n";
}

// Lists other sitemaps instead of pages; as in urlset(), the URLs are not escaped.
std::string sitemap_index(const std::vector<std::string>& sitemaps)
{
    std::string xml =
        "<?xml version=\"1.0\"?><sitemapindex "
        "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
    for (const std::string& url : sitemaps) {
        xml += "<sitemap><loc>" + url + "</loc></sitemap>";
    }
    return xml + "</sitemapindex>";
}

TEST(CheckInputs, ASitemapIndexWithAGzipChildGivesThePagesToCheck)
{
    TempDir dir;
    LocalSite site;
    // /a links to a page that does not exist, which must stay unnoticed because the listed pages
    // are not crawled further.
    site.page("/a", page({"/deeper-missing"})).page("/c", "<p>c</p>");
    site.page("/b", "gone", "text/plain", 404);
    site.page("/sitemap.xml", sitemap_index({site.url("/s1.xml"), site.url("/s2.xml.gz")}),
              "application/xml");
    site.page("/s1.xml", urlset({site.url("/a"), site.url("/b")}), "application/xml");
    site.page("/s2.xml.gz", gzipped(urlset({site.url("/c")})), "application/gzip");
    site.start();
    // /c is now listed by the compressed sitemap and by this local one, yet the hit count below
    // allows a single request for it.
    write(dir.file("local.xml"), urlset({site.url("/c")}));
    const Finished r =
        run(dir, {"--db", dir.file("m.db"), "--report", dir.file("m.json"), "--sitemap",
                  site.url("/sitemap.xml"), "--sitemap", dir.file("local.xml")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::set<std::pair<std::string, std::string>> broken{{site.url("/b"), ""}};
    EXPECT_EQ(broken_of(dir.file("m.json")), broken) << r.out;
    for (const char* path : {"/a", "/b", "/c"}) {
        EXPECT_EQ(site.hits(path), 1U) << path;
    }
    EXPECT_EQ(site.hits("/deeper-missing"), 0U);  // listed pages are checked, not crawled
}

TEST(CheckInputs, ABadSitemapIsRefusedNamingIt)
{
    TempDir dir;
    LocalSite site;
    site.page("/x", "<p>x</p>");
    // A valid index, but its own entry is a page. Case five refers to it from another index, which
    // makes it the forbidden second level.
    site.page("/inner.xml", sitemap_index({site.url("/x")}), "application/xml");
    site.start();
    // Entities nested in each other: `a` is 10 characters, `b` is ten of `a`, `c` is eight of `b`,
    // so `&c;` would grow to 800 characters if it were expanded.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<urlset><url><loc>&c;</loc></url></urlset>";
    // Each case has its own reason: no XML, another root element, a URL that is not HTTP, no URL
    // at all, and the ones remarked on below. The twenty bytes kept of the compressed one reach
    // past the gzip header, so it starts out valid.
    const std::vector<std::string> cases{
        "not xml at all",
        "<?xml version=\"1.0\"?><html><body/></html>",
        urlset({"ftp://example.org/"}),
        urlset({}),
        sitemap_index({site.url("/inner.xml")}),          // an index within an index
        gzipped(urlset({site.url("/x")})).substr(0, 20),  // cut short
        laughs,                                           // entities are not expanded: no URL
    };
    for (const std::string& text : cases) {
        write(dir.file("bad.xml"), text);
        const Finished r = run(dir, {"--db", dir.file("b.db"), "--sitemap", dir.file("bad.xml")});
        EXPECT_EQ(r.status, 3) << text << r.err;
        // The file is called bad.xml, so the message is expected to contain "xml".
        EXPECT_NE(r.err.find("xml"), std::string::npos) << r.err;
    }
    EXPECT_EQ(site.hits("/x"), 0U);
}

}  // namespace
}  // namespace sitelark
