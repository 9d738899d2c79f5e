/*
 * Runs whole crawls against local HTTP servers and checks what they leave behind: catalogue rows,
 * hit counts and log lines. A test registers its pages, starts the site, lets an engine crawl from
 * a seed and joins it before reading any result, since the workers write the rows while the crawl
 * runs. Crawls that share the fixture's catalogue add to one another, and a seed already in it is
 * not fetched again, so tests that repeat a crawl open a fresh catalogue in a temporary folder.
 * Hit counts run on for the life of a site, so such tests compare differences.
 */
#include "CrawlFixture.h"
#include "crawler/TaskQueue.h"
#include "support/QueryColumn.h"
#include "support/Slowdown.h"

#include <gmock/gmock.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitelark {
namespace {

using test::CrawlTest;
using test::LocalSite;
using test::LogSink;
using test::page_with_links;
using test::query_column;
using test::TempDir;
using ::testing::HasSubstr;

// Reduces the rows to their URLs, so that one comparison finds both missing and unexpected links.
std::set<std::string> keys(const std::map<std::string, LinkRow>& rows)
{
    std::set<std::string> out;
    for (const auto& [url, row] : rows)
        out.insert(url);
    return out;
}

TEST_F(CrawlTest, CataloguesAndFollowsInternalLinksOnce)
{
    // The seed page mixes links that must share a row ("a.html", twice and once with a fragment),
    // links that must get none (another host, a mailto address) and an image. The text/plain page
    // and the 404 page each hold a link, to show which bodies are searched for links.
    site.page("/",
              page_with_links({"a.html", "/b.html", "a.html#top", "a.html", "?page=2", "data.txt",
                               "missing.html", "http://other.invalid/ext", "mailto:x@y.z"}) +
                  "<img src=\"logo.png\">")
        .page("/a.html", page_with_links({"/", "b.html", "deep.html"}))
        .page("/b.html", "<p>b</p>")
        .page("/deep.html", "<p>deep</p>")
        .page("/logo.png", "\x89PNG", "image/png")
        .page("/data.txt", page_with_links({"hidden.html"}), "text/plain")
        .page("/missing.html", page_with_links({"from404.html"}), "text/html", 404)
        .page("/from404.html", "<p>found</p>");
    site.start();
    const std::string seed = site.url("/");
    crawl(seed);

    const auto all = rows();
    // from404.html is here because an HTML error page is still read for links; hidden.html is
    // absent because a text/plain body is not, although it holds the same markup.
    EXPECT_EQ(keys(all),
              (std::set<std::string>{seed, site.url("/a.html"), site.url("/b.html"),
                                     site.url("/?page=2"), site.url("/data.txt"),
                                     site.url("/missing.html"), site.url("/logo.png"),
                                     site.url("/deep.html"), site.url("/from404.html")}));
    // The 404 page passes this loop too: visit_ok says that a response was received and handled,
    // not that its status was a success.
    for (const auto& [url, row] : all) {
        EXPECT_EQ(row["is_internal"].as_int(), 1) << url;
        EXPECT_EQ(row["was_queued"].as_int(), 1) << url;
        EXPECT_EQ(row["was_visited"].as_int(), 1) << url;
        EXPECT_EQ(row["visit_ok"].as_int(), 1) << url;
        EXPECT_EQ(row["error_text"].as_text(), "") << url;
        EXPECT_EQ(row["domain"].as_text(), site.netloc()) << url;
        EXPECT_EQ(row["root_url"].as_text(), seed) << url;
    }
    const LinkRow& root = all.at(seed);
    EXPECT_EQ(root["source_url"].as_text(), "seed");
    EXPECT_EQ(root["link_type"].as_text(), "seed");
    EXPECT_EQ(root["depth"].as_int(), 0);
    EXPECT_EQ(root["status_code"].as_int(), 200);
    EXPECT_EQ(root["content_type"].as_text(), "text/html");

    const LinkRow& logo = all.at(site.url("/logo.png"));
    EXPECT_EQ(logo["link_type"].as_text(), "image");
    EXPECT_EQ(logo["content_type"].as_text(), "image/png");
    EXPECT_EQ(logo["source_url"].as_text(), seed);
    EXPECT_EQ(all.at(site.url("/missing.html"))["status_code"].as_int(), 404);
    // The seed has depth 0, missing.html 1, and the link found on its error page 2.
    EXPECT_EQ(all.at(site.url("/from404.html"))["depth"].as_int(), 2);
    EXPECT_EQ(all.at(site.url("/deep.html"))["source_url"].as_text(), site.url("/a.html"));
    EXPECT_EQ(all.at(site.url("/data.txt"))["content_type"].as_text(), "text/plain");

    // Each page once; "/" twice: the seed and its query variant.
    EXPECT_EQ(site.hits("/a.html"), 1u);
    EXPECT_EQ(site.hits("/b.html"), 1u);
    EXPECT_EQ(site.hits("/"), 2u);
    EXPECT_EQ(site.hits("/hidden.html"), 0u);
    EXPECT_EQ(site.last_user_agent(), "Sitelark/1.0 (+catalog crawler)");

    EXPECT_TRUE(log.contains("[queue] " + seed));
    EXPECT_TRUE(log.contains("[200] " + seed));
    EXPECT_TRUE(log.contains("[404] " + site.url("/missing.html")));
    // One "[queue]" line for each row: a link met again, such as b.html on both "/" and a.html, is
    // not announced twice.
    EXPECT_EQ(log.count("[queue] "), all.size());
    EXPECT_EQ(log.count("[error] "), 0u);

    // The seed's "[queue]" comes from the crawl thread, everything else from the workers and,
    // once their rows are stored, from the crawl's writer.
    char own[32] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    std::set<std::string> names = log.thread_names();
    names.erase(own);
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        EXPECT_THAT(name, ::testing::MatchesRegex("Spider-([1-4]|writer)"));
    // The writer and the workers run at the priority of the thread that started the crawl: a
    // crawl lowered further would starve beside any busy program.
    const int own_niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    // The test's own thread logs as well and appears in this map, so other names are passed over.
    for (const auto& [name, niceness] : log.thread_niceness()) {
        if (name.starts_with("Spider-")) {
            EXPECT_EQ(niceness, own_niceness) << name;
        }
    }
    EXPECT_TRUE(names.contains("Spider-writer"));
}

TEST_F(CrawlTest, ExternalLinksAreCataloguedAndFollowedOnlyWhenAsked)
{
    test::LocalSite other;
    other.page("/x.html", page_with_links({"y.html"})).page("/y.html", "<p>y</p>");
    other.start();
    site.page("/", page_with_links({"in.html", other.url("/x.html")}))
        .page("/in.html", "<p>in</p>");
    site.start();

    crawl(site.url("/"), false);
    // By default an external link gets no row at all, rather than a row left unvisited.
    EXPECT_EQ(keys(rows()), (std::set<std::string>{site.url("/"), site.url("/in.html")}));
    EXPECT_EQ(other.total_hits(), 0u);

    // A second catalogue is needed because the first already holds this seed, and a crawl from a
    // catalogued seed fetches nothing.
    TempDir second;
    LinkDB db2(second.file("sitelark.db"));
    SpiderEngine engine(db2, site.url("/"),
                        {.workers = 3, .max_depth = 25, .external = ExternalLinks::follow},
                        log.callback());
    engine.start();
    engine.join();
    std::map<std::string, LinkRow> all;
    for (LinkRow& row : db2.fetch_all())
        all.emplace(std::string(row["url"].as_text()), std::move(row));
    // The four are "/", in.html, x.html and y.html. The last is linked from the other host's page,
    // so external pages are read for links too.
    ASSERT_EQ(all.size(), 4u);
    const LinkRow& y = all.at(other.url("/y.html"));
    EXPECT_EQ(y["is_internal"].as_int(), 0);
    // Depth counts on across hosts: "/" is 0, x.html 1 and y.html 2.
    EXPECT_EQ(y["depth"].as_int(), 2);
    EXPECT_EQ(y["was_visited"].as_int(), 1);
    EXPECT_EQ(y["domain"].as_text(), other.netloc());
    EXPECT_EQ(all.at(site.url("/in.html"))["is_internal"].as_int(), 1);
    EXPECT_EQ(other.hits("/y.html"), 1u);
}

TEST_F(CrawlTest, MaxDepthBoundsWhatIsCatalogued)
{
    site.page("/", page_with_links({"1.html"}))
        .page("/1.html", page_with_links({"2.html"}))
        .page("/2.html", "<p>2</p>");
    site.start();
    struct Case {
        int max_depth;
        std::size_t rows;
        std::size_t page_hits;
    };
    // The seed itself has depth 0, so a limit of -1 shuts out even its row. With a limit of 1 the
    // crawl reads 1.html but does not catalogue 2.html, which would be at depth 2. A limit of 5
    // goes beyond the chain of three pages and changes nothing more.
    for (const Case c : {Case{-1, 0, 0}, Case{0, 1, 1}, Case{1, 2, 2}, Case{5, 3, 3}}) {
        TempDir folder;
        LinkDB fresh(folder.file("sitelark.db"));
        // The site is shared by all the cases, so each one counts its requests from here.
        const std::size_t before = site.total_hits();
        SpiderEngine engine(fresh, site.url("/"), {.workers = 2, .max_depth = c.max_depth});
        engine.start();
        engine.join();
        EXPECT_EQ(fresh.fetch_all().size(), c.rows) << c.max_depth;
        EXPECT_EQ(site.total_hits() - before, c.page_hits) << c.max_depth;
    }
}

// Only a page that the scan hands on leases the tree parser's memory: within a parse budget
// smaller than any tree parse may take, ordinary pages are read, and the one page that needs the
// tree is refused for want of that memory.
TEST_F(CrawlTest, OnlyPagesTheScanHandsOnLeaseTheTreeParsersMemory)
{
    // end.html is linked from plain.html alone, so its row proves that both "/" and plain.html
    // were read. The anchor inside the svg element is what sends drawing.html on to the tree
    // parser.
    site.page("/", page_with_links({"plain.html", "drawing.html"}))
        .page("/plain.html", page_with_links({"end.html"}))
        .page("/drawing.html", "<p><svg><a href=\"lost.html\">x</a></svg>")
        .page("/end.html", "<p>end</p>");
    site.start();
    // The second figure sets 4 MiB aside for parsing, below the 16 MiB that the refusal message
    // names as the need of even this tiny page.
    const PageMemory memory = PageMemory::of(BODY_MEMORY, std::size_t{4} << 20);
    SpiderEngine engine(db, site.url("/"), {.workers = 2, .max_depth = 25}, log.callback(), memory);
    engine.start();
    engine.join();

    const auto all = rows();
    ASSERT_TRUE(all.contains(site.url("/end.html"))) << "the ordinary pages were not read";
    EXPECT_EQ(all.at(site.url("/end.html"))["visit_ok"].as_int(), 1);
    // A refused page gives up its links as well: none are taken from the part the scan had already
    // covered.
    EXPECT_FALSE(all.contains(site.url("/lost.html")));
    ASSERT_TRUE(all.contains(site.url("/drawing.html")));
    const LinkRow& drawing = all.at(site.url("/drawing.html"));
    EXPECT_EQ(drawing["visit_ok"].as_int(), 0);
    EXPECT_THAT(std::string(drawing["error_text"].as_text()),
                ::testing::MatchesRegex("HTML page of [0-9]+ bytes may need 16 MiB to parse, more "
                                        "than the 4 MiB set aside for parsing; refused"));
    // After the join every lease must be back. A lease kept after the refusal would show in
    // in_use(), and parsing beyond the budget would show in the peak.
    EXPECT_LE(memory.parsing->peak(), memory.parsing->capacity());
    EXPECT_EQ(memory.parsing->in_use(), 0u);
}

TEST_F(CrawlTest, ZeroOrNegativeWorkersMeanOne)
{
    site.page("/", page_with_links({"a.html"})).page("/a.html", "<p>a</p>");
    site.start();
    for (int count : {0, -3}) {
        TempDir folder;
        LinkDB fresh(folder.file("sitelark.db"));
        LogSink sink;
        SpiderEngine engine(fresh, site.url("/"), {.workers = count, .max_depth = 25},
                            sink.callback());
        // The count is already corrected before start(), so options() reports the number of
        // workers that will run.
        EXPECT_EQ(engine.options().workers, 1);
        engine.start();
        engine.join();
        // The single worker must fetch the seed and then the link it found there, so it cannot end
        // after its first page.
        EXPECT_EQ(fresh.counts().visited, 2);
        std::set<std::string> names = sink.thread_names();
        EXPECT_TRUE(names.contains("Spider-1"));
        EXPECT_FALSE(names.contains("Spider-2"));
    }
}

TEST_F(CrawlTest, ASeedAlreadyCataloguedFetchesNothing)
{
    site.page("/", page_with_links({"a.html"})).page("/a.html", "<p>a</p>");
    site.start();
    // This first crawl fills the catalogue; the engine below uses the same one, with a log of its
    // own so that its lines can be counted apart.
    crawl(site.url("/"));
    const std::size_t hits = site.total_hits();
    LogSink second;
    SpiderEngine engine(db, site.url("/"), {.workers = 2, .max_depth = 25}, second.callback());
    const auto started = std::chrono::steady_clock::now();
    engine.start();
    engine.join();
    // With nothing queued, join() must return by itself instead of waiting for work that never
    // comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::duration<double>(2.0 * test::slowdown()));
    EXPECT_EQ(site.total_hits(), hits);
    EXPECT_EQ(second.count("[queue] "), 0u);
    EXPECT_EQ(db.counts().total, 2);
}

TEST_F(CrawlTest, RedirectsAreRecordedOnTheRequestedUrlAndLinksResolveWhereTheyEnded)
{
    // A folder's address without its slash, as web servers redirect it, and two hops.
    site.server().Get("/private", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/private/", 301);
    });
    // Read against the requested "/private", the link "secret.html" would lead to "/secret.html";
    // read against "/private/", where the redirect ended, it leads to "/private/secret.html". The
    // hit counts below tell the two apart.
    site.page("/private/", page_with_links({"secret.html"}))
        .page("/private/secret.html", "<p>secret</p>")
        .redirect("/dir/old", "/hop/one")
        .redirect("/hop/one", site.url("/new/page.html"))
        .page("/new/page.html", page_with_links({"rel.html", "?page=2"}))
        .page("/new/rel.html", "<p>rel</p>");
    // /r0 to /r10 each redirect to the next, so reaching /r11 takes eleven hops, one more than the
    // ten that are followed.
    for (int i = 0; i < 11; ++i)
        site.redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
    site.page("/r11", "<p>end</p>");
    site.start();

    const std::string folder = site.url("/private");
    crawl(folder);
    const std::string old = site.url("/dir/old");
    crawl(old);
    auto all = rows();
    // The final addresses "/private/" and "/new/page.html" get no rows. "?page=2" does, because it
    // is a link found on the page and resolved against the final address.
    EXPECT_EQ(keys(all), (std::set<std::string>{folder, site.url("/private/secret.html"), old,
                                                site.url("/new/rel.html"),
                                                site.url("/new/page.html?page=2")}));
    EXPECT_EQ(site.hits("/secret.html"), 0u);
    EXPECT_EQ(site.hits("/dir/rel.html"), 0u);
    for (const std::string& requested : {folder, old}) {
        const LinkRow& row = all.at(requested);
        EXPECT_EQ(row["status_code"].as_int(), 200) << requested;
        EXPECT_EQ(row["content_type"].as_text(), "text/html") << requested;
        EXPECT_TRUE(log.contains("[200] " + requested));
    }
    // The links' source is the row that was requested: the final address has none.
    EXPECT_EQ(all.at(site.url("/private/secret.html"))["source_url"].as_text(), folder);
    EXPECT_EQ(all.at(site.url("/new/rel.html"))["source_url"].as_text(), old);
    EXPECT_EQ(all.at(site.url("/new/rel.html"))["status_code"].as_int(), 200);
    // The two hops on the way to the page add nothing to the depth: a link on it is one step from
    // the requested row.
    EXPECT_EQ(all.at(site.url("/new/rel.html"))["depth"].as_int(), 1);

    const std::string looping = site.url("/r0");
    crawl(looping);
    const LinkRow failed = rows().at(looping);
    EXPECT_EQ(failed["was_visited"].as_int(), 1);
    EXPECT_EQ(failed["visit_ok"].as_int(), 0);
    // Every hop did get a response, yet none of their statuses is kept once the redirects fail.
    EXPECT_TRUE(failed["status_code"].is_null());
    EXPECT_EQ(failed["content_type"].as_text(), "");
    EXPECT_EQ(failed["error_text"].as_text(), "Maximum (10) redirects followed");
    EXPECT_TRUE(log.contains("[error] " + looping + " :: Maximum (10) redirects followed"));
    // The earlier crawls in this catalogue ended without errors, so the looping address is the one
    // counted.
    EXPECT_EQ(db.counts().errors, 1);
}

TEST_F(CrawlTest, APageRedirectedToAnotherHostIsThatHostsPage)
{
    // Another local service: its private links must never be asked of the crawled site.
    test::LocalSite other;
    other.page("/panel/", page_with_links({"/admin/delete-all?token=S3CR3T", "help.html"}))
        .page("/admin/delete-all", "<p>deleted</p>")
        .page("/panel/help.html", "<p>help</p>");
    other.start();
    // The crawled site serves the same path as the other one, so a link resolved against the wrong
    // host would show up as a hit here.
    site.redirect("/go", other.url("/panel/")).page("/admin/delete-all", "<p>deleted</p>");
    site.start();
    const std::string go = site.url("/go");

    crawl(go);
    // The links on the page count as external although the requested address was internal, and
    // external links are not catalogued by default.
    EXPECT_EQ(keys(rows()), std::set<std::string>{go});
    EXPECT_EQ(rows().at(go)["status_code"].as_int(), 200);
    EXPECT_EQ(site.hits("/admin/delete-all"), 0u);
    EXPECT_EQ(other.hits("/panel/"), 1u);
    EXPECT_EQ(other.hits("/admin/delete-all"), 0u);

    // Followed, the links belong to the host that served them, as external links.
    TempDir second;
    LinkDB db2(second.file("sitelark.db"));
    // A depth of 1 is enough for both links of the redirected page, which stands at depth 0 under
    // the address that was requested.
    SpiderEngine engine(db2, go, {.workers = 2, .max_depth = 1, .external = ExternalLinks::follow},
                        log.callback());
    engine.start();
    engine.join();
    std::map<std::string, LinkRow> all;
    for (LinkRow& row : db2.fetch_all())
        all.emplace(std::string(row["url"].as_text()), std::move(row));
    EXPECT_EQ(keys(all), (std::set<std::string>{go, other.url("/admin/delete-all?token=S3CR3T"),
                                                other.url("/panel/help.html")}));
    const LinkRow& admin = all.at(other.url("/admin/delete-all?token=S3CR3T"));
    EXPECT_EQ(admin["is_internal"].as_int(), 0);
    // The source is the requested address on the crawled site, even though the other host served
    // the page.
    EXPECT_EQ(admin["source_url"].as_text(), go);
    EXPECT_EQ(site.hits("/admin/delete-all"), 0u);
}

TEST_F(CrawlTest, LinksResolveAgainstTheFirstUsableBaseElement)
{
    struct Case {
        std::string path;  // each page in a folder of its own
        std::string head;
        std::string expected;  // where its link "x.html" leads
    };
    // An absolute base needs the site's own address, which url() can give before the site is
    // started.
    const std::string abs = site.url("/abs/");
    // A base is joined to the page's address first and the link to the result: "/rel/page.html"
    // with "../lib/" gives "/lib/", and "x.html" then leads to "/lib/x.html". A base without an
    // href is passed over in favour of the next one that has it. Where the base is unusable (a
    // script, ftp, an unclosed bracket, an empty value) the page's own folder counts.
    const Case cases[] = {
        {"/rel/page.html", "<base href='../lib/'>", "/lib/x.html"},
        {"/absolute/page.html", "<base href='" + abs + "'>", "/abs/x.html"},
        {"/first/page.html", "<base target=_top><base href='one/'><base href='/two/'>",
         "/first/one/x.html"},
        {"/script/page.html", "<base href='javascript:void(0)'>", "/script/x.html"},
        {"/ftp/page.html", "<base href='ftp://127.0.0.1/f/'>", "/ftp/x.html"},
        {"/unsplit/page.html", "<base href='http://[::1/x/'>", "/unsplit/x.html"},
        {"/empty/page.html", "<base href=''>", "/empty/x.html"},
        // A relative base resolves against the address where the redirect ended.
        {"/moved", "", "/landed/lib/x.html"},
    };
    site.redirect("/moved", "/landed/page.html")
        .page("/landed/page.html",
              "<html><head><base href='lib/'></head><body><a href=x.html>x</a></body></html>");
    // The case with an empty head is served by the redirect above, so registering a page for it
    // would clash.
    for (const Case& c : cases) {
        if (!c.head.empty())
            site.page(c.path,
                      "<html><head>" + c.head + "</head><body><a href=x.html>x</a></body></html>");
    }
    site.start();
    for (const Case& c : cases) {
        // Each case gets its own catalogue, so the comparison sees just the seed and the one link
        // found on it.
        TempDir folder;
        LinkDB fresh(folder.file("sitelark.db"));
        SpiderEngine engine(fresh, site.url(c.path), {.workers = 1, .max_depth = 1});
        engine.start();
        engine.join();
        std::set<std::string> urls;
        for (const LinkRow& row : fresh.fetch_all())
            urls.insert(std::string(row["url"].as_text()));
        // x.html is not registered under any of these paths. The 404 does not matter, since a link
        // has its row before it is fetched.
        EXPECT_EQ(urls, (std::set<std::string>{site.url(c.path), site.url(c.expected)})) << c.path;
    }
}

TEST_F(CrawlTest, ReadableFailureMessagesAndAnInvalidSeed)
{
    site.start();
    // Nothing is expected to listen on port 1 of the loopback, so the connection is refused at
    // once and no outside network is involved.
    crawl("http://127.0.0.1:1/");
    const LinkRow row = rows().at("http://127.0.0.1:1/");
    EXPECT_THAT(std::string(row["error_text"].as_text()),
                ::testing::StartsWith("Failed to connect to 127.0.0.1 port 1"));

    // A scheme that cannot be crawled, an address whose bracket is never closed, and no address at
    // all.
    for (const std::string seed : {"mailto:a@b.c", "https://[::1/x", ""}) {
        // The constructor accepts any seed; the check is made in start(), which throws before a
        // row is written.
        SpiderEngine engine(db, seed, CrawlOptions{});
        try {
            engine.start();
            FAIL() << "started with " << seed;
        } catch (const CrawlError& e) {
            EXPECT_STREQ(e.what(), "Invalid root URL");
        }
        engine.join();  // returns: nothing was queued
    }
    // The row is that of the refused connection: none of the invalid seeds left one.
    EXPECT_EQ(db.counts().total, 1);
}

TEST_F(CrawlTest, BodiesBecomeValidUtf8Text)
{
    // In ISO-8859-1 the byte E9 is an e with an acute accent, which becomes C3 A9 in UTF-8. The
    // byte FF on more.html can occur in no UTF-8 text, so it becomes the replacement character
    // U+FFFD, written EF BF BD.
    site.page("/", page_with_links({"caf\xE9.html"}), "text/html; charset=ISO-8859-1")
        .page("/more.html", "<a href=\"bad\xFF.html\">x</a>");
    // The pattern takes whatever follows the first three letters, so the pages answer however the
    // last character is encoded.
    site.server().Get(R"(/(caf|bad).*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>ok</p>", "text/html");
    });
    site.start();
    crawl(site.url("/"));
    crawl(site.url("/more.html"));
    const auto all = rows();
    ASSERT_TRUE(all.contains(site.url("/caf\xC3\xA9.html")));
    ASSERT_TRUE(all.contains(site.url("/bad\xEF\xBF\xBD.html")));
    EXPECT_EQ(all.at(site.url("/caf\xC3\xA9.html"))["status_code"].as_int(), 200);
}

TEST_F(CrawlTest, PagesAreReadInTheEncodingBrowsersChoose)
{
    // UTF-16 known only by its byte-order mark, and UTF-7 whose hidden anchor no browser sees.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character is written as its own byte followed by a zero byte, the little-endian
    // order that the mark FF FE announces.
    for (const char c : page_with_links({"from16.html"}))
        utf16 += std::string{c, '\0'};
    // utf16.html is sent without a charset, so its mark is the one clue to the encoding. utf7.html
    // does declare its charset, and that declaration must not be followed.
    site.page("/", page_with_links({"utf16.html", "utf7.html"}))
        .page("/utf16.html", utf16, "text/html")
        .page("/utf7.html", "+ADw-a href=+ACI-from7.html+ACI-+AD4-x+ADw-/a+AD4-",
              "text/html; charset=utf-7")
        .page("/from16.html", "<p>ok</p>")
        .page("/from7.html", "<p>hidden</p>");
    site.start();
    crawl(site.url("/"));
    const auto all = rows();
    ASSERT_TRUE(all.contains(site.url("/from16.html")));
    EXPECT_EQ(all.at(site.url("/from16.html"))["source_url"].as_text(), site.url("/utf16.html"));
    // from7.html is really served, so its absence means that the link was never seen, not that the
    // fetch failed.
    EXPECT_FALSE(all.contains(site.url("/from7.html")));
    EXPECT_EQ(site.hits("/from7.html"), 0u);
}

TEST_F(CrawlTest, HostNamesOutsideAsciiReachTheNetworkUnderAnyLocale)
{
    // libcurl resolves names under "localhost" to the loopback itself, without DNS.
    std::mutex mutex;
    // The handler runs on the server's threads, so both it and the final check take the mutex
    // around this list.
    std::vector<std::string> hosts;
    site.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            hosts.push_back(req.get_header_value("Host"));
        }
        res.set_content(page_with_links({"next.html"}), "text/html");
    });
    site.page("/next.html", "<p>next</p>");
    site.start();
    // The literal is split after BC because a hex escape takes in every hex digit that follows,
    // and the "c" of "cher" is one.
    const std::string netloc =
        "b\xC3\xBC"
        "cher.localhost:" +
        std::to_string(site.port());
    const std::string seed = "http://" + netloc + "/";

    // Puts the locale back when the test leaves, also when an ASSERT returns early, so that later
    // tests are not affected. The name is copied because a later setlocale call may overwrite the
    // string it returned.
    struct RestoreLocale {
        std::string saved = std::setlocale(LC_ALL, nullptr);
        ~RestoreLocale() { std::setlocale(LC_ALL, saved.c_str()); }
    } restore;
    // In the "C" locale a conversion of the host name that relied on the locale would fail on the
    // non-ASCII letter.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    crawl(seed);

    // The catalogue keeps the name as found; the request carried its ASCII form.
    const auto all = rows();
    ASSERT_TRUE(all.contains(seed));
    EXPECT_EQ(all.at(seed)["visit_ok"].as_int(), 1) << all.at(seed)["error_text"].as_text();
    EXPECT_EQ(all.at(seed)["status_code"].as_int(), 200);
    ASSERT_TRUE(all.contains(seed + "next.html"));
    EXPECT_EQ(all.at(seed + "next.html")["domain"].as_text(), netloc);
    EXPECT_EQ(all.at(seed + "next.html")["status_code"].as_int(), 200);
    std::lock_guard lock(mutex);
    // A single entry also shows that "/" was requested once, under the ASCII name alone.
    EXPECT_EQ(hosts,
              std::vector<std::string>{"xn--bcher-kva.localhost:" + std::to_string(site.port())});
}

TEST_F(CrawlTest, AFailureAfterTheVisitOverwritesItAndKeepsEarlierLinks)
{
    site.page("/", page_with_links({"a.html", "boom.html", "c.html"})).page("/a.html", "<p>a</p>");
    site.start();
    // The trigger makes the database refuse the row for boom.html, so the failure strikes while
    // the links of a page already fetched are being stored.
    exec_sql(
        "CREATE TRIGGER refuse BEFORE INSERT ON links WHEN NEW.url LIKE '%boom%' "
        "BEGIN SELECT RAISE(ABORT, 'boom refused'); END;");
    const std::string seed = site.url("/");
    crawl(seed);
    const auto all = rows();
    // Links are stored in page order: a.html came before the refusal and keeps its row, while
    // c.html came after it and is never catalogued.
    EXPECT_EQ(keys(all), (std::set<std::string>{seed, site.url("/a.html")}));
    const LinkRow& root = all.at(seed);
    EXPECT_EQ(root["was_visited"].as_int(), 1);
    EXPECT_EQ(root["visit_ok"].as_int(), 0);
    // The 200 recorded first is cleared together with the content type, so a failed row does not
    // look half successful.
    EXPECT_TRUE(root["status_code"].is_null());
    EXPECT_EQ(root["content_type"].as_text(), "");
    EXPECT_THAT(std::string(root["error_text"].as_text()), HasSubstr("boom refused"));
    EXPECT_EQ(all.at(site.url("/a.html"))["visit_ok"].as_int(), 1);
    EXPECT_TRUE(log.contains("[200] " + seed));  // first recorded, then overwritten
    EXPECT_EQ(log.count("[error] " + seed + " :: "), 1u);
}

// Serves `pages` pages that link one another many times over.
void serve_busy_site(LocalSite& site, int pages)
{
    // With 300 pages, page 0 links to 31, 62 and so on up to 310 % 300 = 10. The extra link to the
    // next page closes a ring, so every page can be reached from any start, whatever the
    // arithmetic skips.
    for (int i = 0; i < pages; ++i) {
        std::vector<std::string> hrefs;
        for (int k = 1; k <= 10; ++k)
            hrefs.push_back("/p" + std::to_string((i * 7 + k * 31) % pages) + ".html");
        hrefs.push_back("/p" + std::to_string((i + 1) % pages) + ".html");
        site.page("/p" + std::to_string(i) + ".html", page_with_links(hrefs));
    }
    // The site is started here, so a caller can crawl at once and must have registered any pages
    // of its own beforehand.
    site.start();
}

TEST_F(CrawlTest, ManyWorkersFetchEachPageOfABusySiteOnce)
{
    constexpr int PAGES = 300;
    serve_busy_site(site, PAGES);
    // Eight workers meet the same links at about the same time, so two of them often try to claim
    // one link together.
    crawl(site.url("/p0.html"), false, 8);
    const Counts counts = db.counts();
    EXPECT_EQ(counts.total, PAGES);
    EXPECT_EQ(counts.visited, PAGES);
    EXPECT_EQ(counts.ok, PAGES);
    // Rows alone would not reveal a page fetched twice, because the second visit would go to the
    // same row; the hit count does.
    EXPECT_EQ(site.total_hits(), static_cast<std::size_t>(PAGES));
    EXPECT_EQ(log.count("[queue] "), static_cast<std::size_t>(PAGES));
}

TEST_F(CrawlTest, EveryOfTheMostWorkersGetsAConnection)
{
    // As many workers as a crawl may have, on a site that answers each of them at once but
    // slowly, so that every worker holds a connection most of the time: none of them fails a
    // healthy page for want of one.
    constexpr int PAGES = 2000;
    constexpr int WORKERS = 256;
    // A server with fewer threads than the crawl has workers would leave connections waiting
    // unanswered. Sixteen more than 256 leaves some to spare. The pool is made when the server
    // starts, so this must come before site.start().
    site.server().new_task_queue = [] { return new httplib::ThreadPool(WORKERS + 16); };
    for (int i = 0; i < PAGES; ++i) {
        std::vector<std::string> hrefs;
        // Page i links to pages 10i + 1 to 10i + 10: page 0 to 1 through 10, page 1 to 11 through
        // 20. The number of known pages grows tenfold with each level, which soon gives all the
        // workers something to do, and every page is reached.
        for (int k = 1; k <= 10; ++k)
            hrefs.push_back("/p" + std::to_string((i * 10 + k) % PAGES) + ".html");
        site.server().Get(
            "/p" + std::to_string(i) + ".html",
            [body = page_with_links(hrefs)](const httplib::Request&, httplib::Response& res) {
                // The pause keeps each connection in use long enough for the workers' requests to
                // overlap.
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                res.set_content(body, "text/html");
            });
    }
    site.start();
    // A busy machine may leave the server's threads unscheduled for seconds: the stall limit is
    // not what this crawl tests; a request left without a connection fails by its own message.
    CrawlOptions options;
    options.workers = WORKERS;
    options.stall_limit = std::chrono::seconds(30);
    SpiderEngine engine(db, site.url("/p0.html"), options, log.callback());
    engine.start();
    engine.join();
    const Counts counts = db.counts();
    EXPECT_EQ(counts.total, PAGES);
    EXPECT_EQ(counts.visited, PAGES);
    EXPECT_EQ(counts.ok, PAGES);
    // The failed lines are gathered so that a failure of the test shows a message from the crawl
    // and not just a wrong count.
    std::vector<std::string> errors;
    for (const std::string& line : log.lines())
        if (line.starts_with("[error] "))
            errors.push_back(line);
    EXPECT_TRUE(errors.empty()) << errors.size() << " pages failed, the first: "
                                << (errors.empty() ? "" : errors.front());
}

// More links queued than the task queue holds in memory: the others wait in their rows and are
// read back in turn, so every link is fetched once and none is left queued.
// Claims with no room beyond one link forget each stored link at the next: every link met
// again is looked up in the catalogue, yet each page is fetched once, and the catalogue and its
// references are those of a crawl that forgets nothing.
TEST_F(CrawlTest, ClaimsBeyondTheirMemoryStillFetchEachPageOnce)
{
    constexpr int PAGES = 300;
    // The pages link one another over and over, so a forgotten link is sure to be met again.
    serve_busy_site(site, PAGES);
    std::vector<std::string> catalogued;
    std::vector<std::string> references;
    std::size_t hits = 0;
    // The first round, with the usual memory, provides the result that the second, with a single
    // byte, must match.
    for (const std::size_t memory : {SeenLinks::SEEN_LINKS_MEMORY, std::size_t{1}}) {
        SCOPED_TRACE(memory);
        const TempDir folder;
        const std::string path = folder.file("sitelark.db");
        {
            // The inner block closes the engine and then the catalogue before the file is queried
            // by its path below.
            LinkDB catalogue(path);
            CrawlOptions options;
            options.workers = 8;
            options.claims_memory = memory;
            SpiderEngine engine(catalogue, site.url("/p0.html"), options, log.callback());
            engine.start();
            engine.join();
        }
        // Each row becomes one string such as "<url> 1", which holds the visited flag as well and
        // can be compared and counted as text.
        const std::vector<std::string> rows =
            query_column(path, "SELECT url || ' ' || was_visited FROM links ORDER BY url");
        // References are compared by URL and not by id, since ids follow the order in which the
        // workers happened to store the links, and that differs between runs.
        const std::vector<std::string> refs = query_column(
            path,
            "SELECT p.url || ' ' || t.url FROM link_refs r JOIN links p ON p.id = r.page_id "
            "JOIN links t ON t.id = r.target_id ORDER BY 1");
        const std::size_t visited = static_cast<std::size_t>(std::count_if(
            rows.begin(), rows.end(), [](const std::string& row) { return row.ends_with(" 1"); }));
        EXPECT_EQ(visited, std::size_t{PAGES});
        // The site lives through both rounds, so the hits of the first are taken off before the
        // second is judged.
        EXPECT_EQ(site.total_hits() - hits, visited) << "each page fetched once";
        hits = site.total_hits();
        if (catalogued.empty()) {
            catalogued = rows;
            references = refs;
        } else {
            EXPECT_EQ(rows, catalogued);
            EXPECT_EQ(refs, references);
        }
    }
}

TEST_F(CrawlTest, AFrontierLongerThanTheQueueHoldsIsFetchedOnceFromItsRows)
{
    // The 500 links beyond what the queue holds in memory have to be read back from their rows.
    constexpr std::size_t LINKS = TaskQueue::HELD + 500;
    std::vector<std::string> hrefs;
    // None of these pages is registered. A 404 is still a finished visit, so the crawl can count
    // them without the site having to serve them.
    for (std::size_t i = 0; i < LINKS; ++i)
        hrefs.push_back("/gone" + std::to_string(i));
    site.page("/", page_with_links(hrefs));
    site.start();
    crawl(site.url("/"), false, 8);
    const Counts counts = db.counts();
    EXPECT_EQ(counts.total, static_cast<std::int64_t>(LINKS + 1));
    EXPECT_EQ(counts.visited, counts.total);
    EXPECT_EQ(site.total_hits(), LINKS + 1);
    // Checks the first link, the first one beyond the HELD links that fit in memory, and the last,
    // where a faulty hand-over between queue and rows would most likely skip or repeat one.
    for (const std::size_t i : {std::size_t{0}, TaskQueue::HELD, LINKS - 1})
        EXPECT_EQ(site.hits("/gone" + std::to_string(i)), 1u) << i;
    // A link that waits in its row is announced once, and not again when it is read back.
    EXPECT_EQ(log.count("[queue] "), LINKS + 1);
}

}  // namespace
}  // namespace sitelark
