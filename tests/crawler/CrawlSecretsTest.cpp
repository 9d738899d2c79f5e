// A crawl whose seed, links and redirects carry passwords: the requests authenticate, while the
// catalogue file, the log, every export and every report hold the passwords masked.
#include "CrawlFixture.h"
#include "export/Exporters.h"
#include "report/Load.h"
#include "report/ReportFile.h"
#include "support/PdfText.h"
#include "support/QueryColumn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

namespace sitelark {
namespace {

using test::CrawlTest;
using test::LocalSite;
using test::page_with_links;

// The passwords met in the crawl, in lower case: normalized URLs fold them.
const std::vector<std::string> SECRETS = {"s3cret", "other1", "hunter2", "pw0ned"};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void expect_no_secret(const std::string& what, const std::string& text)
{
    const std::string folded = lower(text);
    for (const std::string& secret : SECRETS)
        EXPECT_EQ(folded.find(secret), std::string::npos) << what << " holds " << secret;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Serves `body` at `path` to a request with one of the site's logins, 401 to any other.
void protected_page(LocalSite& site, const std::string& path, std::string body)
{
    site.server().Get(
        path, [body = std::move(body)](const httplib::Request& req, httplib::Response& res) {
            const std::string auth = req.get_header_value("Authorization");
            // alice:S3cret and bob:Hunter2
            if (auth == "Basic YWxpY2U6UzNjcmV0" || auth == "Basic Ym9iOkh1bnRlcjI=") {
                res.set_content(body, "text/html");
            } else {
                res.status = 401;
                res.set_header("WWW-Authenticate", "Basic realm=\"site\"");
            }
        });
}

TEST_F(CrawlTest, PasswordsAreSentButNeverStoredLoggedOrExported)
{
    LocalSite other;  // another port: a redirect there gets no login
    std::mutex mutex;
    std::string other_auth = "(no request)";
    other.server().Get("/there", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        other_auth = req.get_header_value("Authorization");
        res.set_content("<p>there</p>", "text/html");
    });
    // A server that sends the crawl to another of its users, with that user's password.
    other.redirect("/trap", "http://bob:Pw0ned@" + other.netloc() + "/nobody");
    const std::string at = "@" + site.netloc();
    protected_page(site, "/",
                   page_with_links({"a.html", "http://alice:Other1" + at + "/b.html",
                                    "http://bob:Hunter2" + at + "/c.html", "/away",
                                    "http://alice:S3cret@127.0.0.1:1/down", "/moved", "/fine",
                                    other.url("/trap")}));
    protected_page(site, "/a.html", page_with_links({"b.html"}));
    protected_page(site, "/b.html", "<p>b</p>");
    protected_page(site, "/c.html", "<p>c</p>");
    site.redirect("/away", other.url("/there"));
    // Redirects that name the login in their target, to a missing page and to a page.
    site.redirect("/moved", "http://alice:S3cret" + at + "/gone");
    site.redirect("/fine", "http://alice:S3cret" + at + "/a.html");
    site.start();
    other.start();

    crawl("http://alice:S3cret" + at + "/", true);

    const std::string alice = "http://alice:****" + at;
    const auto all = rows();
    std::set<std::string> urls;
    for (const auto& [url, row] : all)
        urls.insert(url);
    // The link with another password for alice is her own site: one entry, fetched with the
    // password met first.
    EXPECT_EQ(urls, (std::set<std::string>{alice + "/", alice + "/a.html", alice + "/b.html",
                                           alice + "/away", "http://bob:****" + at + "/c.html",
                                           "http://alice:****@127.0.0.1:1/down", alice + "/moved",
                                           alice + "/fine", other.url("/trap")}));
    for (const auto& [url, row] : all) {
        EXPECT_EQ(row["root_url"].as_text(), alice + "/") << url;
        if (url.ends_with("/down")) {
            EXPECT_EQ(row["visit_ok"].as_int(), 0);
            EXPECT_NE(row["error_text"].as_text(), "");
        } else {
            const bool missing = url.ends_with("/moved") || url.ends_with("/trap");
            EXPECT_EQ(row["status_code"].as_int(), missing ? 404 : 200) << url;
        }
    }
    // Where the redirects ended is recorded with the passwords masked.
    const std::vector<std::string> final_urls = test::query_column(
        dir.file("sitelark.db"), "SELECT final_url FROM visits WHERE redirects > 0");
    EXPECT_EQ(std::set<std::string>(final_urls.begin(), final_urls.end()),
              (std::set<std::string>{other.url("/there"), alice + "/gone", alice + "/a.html",
                                     "http://bob:****@" + other.netloc() + "/nobody"}));
    // The redirect that named the login stayed on the login's own pages: its page was read.
    EXPECT_EQ(test::query_column(dir.file("sitelark.db"),
                                 "SELECT v.parsed FROM visits AS v JOIN links AS l ON "
                                 "l.id = v.link_id WHERE l.url = '" +
                                     alice + "/fine'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(all.at(alice + "/b.html")["domain"].as_text(), "alice:****" + at);
    EXPECT_EQ(all.at(alice + "/b.html")["is_internal"].as_int(), 1);
    EXPECT_EQ(all.at("http://bob:****" + at + "/c.html")["is_internal"].as_int(), 0);
    EXPECT_EQ(site.hits("/b.html"), 1u);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(other_auth, "");
    }
    EXPECT_TRUE(log.contains("[queue] " + alice + "/"));
    EXPECT_TRUE(log.contains("[200] http://bob:****" + at + "/c.html"));

    for (const std::string& line : log.lines())
        expect_no_secret("log line \"" + line + "\"", line);
    // Every report, written while the catalogue is open, so that its -wal is read below too.
    const ReportData report = load_report(db);
    for (const std::string name : {"report.html", "report.md", "report.csv", "report.json"}) {
        write_report(report, dir.file(name));
        const std::string text = read_file(dir.file(name));
        // Markdown escapes each "*" of the mask.
        const std::string mask = name.ends_with(".md") ? "\\*\\*\\*\\*" : "****";
        EXPECT_NE(text.find("alice:" + mask + at + "/gone"), std::string::npos) << name;
        EXPECT_NE(text.find("bob:" + mask + "@" + other.netloc() + "/nobody"), std::string::npos)
            << name;
    }
    write_report(report, dir.file("report.xml"));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        expect_no_secret(entry.path().filename().string(), read_file(entry.path()));

    const std::vector<LinkRow> catalogue = db.fetch_all();
    export_csv(catalogue, dir.file("links.csv"));
    export_json(catalogue, dir.file("links.json"));
    export_txt(catalogue, dir.file("links.txt"));
    for (const char* name : {"links.csv", "links.json", "links.txt"}) {
        const std::string text = read_file(dir.file(name));
        EXPECT_NE(text.find("alice:****" + at), std::string::npos) << name;
        expect_no_secret(name, text);
    }
    if (!PDF_AVAILABLE || test::find_program("pdftotext").empty()) {
        std::cout << "PDF export not checked: no PDF writer or no pdftotext\n";
        return;
    }
    export_pdf(catalogue, dir.file("links.pdf"));
    const std::vector<test::PdfPage> pages =
        test::read_pdf(dir.file("links.pdf"), dir.path()).value();
    std::string pdf_text;
    for (const test::PdfPage& page : pages)
        for (const test::PdfLine& line : page.lines)
            pdf_text += line.text + "\n";
    EXPECT_NE(pdf_text.find("alice:****"), std::string::npos) << pdf_text;
    expect_no_secret("links.pdf", pdf_text);
}

TEST_F(CrawlTest, ALoginKeepsItsPagesAcrossARedirectWithinTheSite)
{
    // A folder's address redirects to the one with a slash, named without the login, as web
    // servers do: the folder's links are still the login's internal pages.
    const std::string at = "@" + site.netloc();
    protected_page(site, "/", page_with_links({"private"}));
    site.redirect("/private", site.url("/private/"));
    protected_page(site, "/private/", page_with_links({"secret.html"}));
    protected_page(site, "/private/secret.html", "<p>s</p>");
    site.start();

    crawl("http://alice:S3cret" + at + "/");

    const std::string alice = "http://alice:****" + at;
    const auto all = rows();
    ASSERT_TRUE(all.contains(alice + "/private/secret.html"));
    EXPECT_EQ(all.at(alice + "/private/secret.html")["status_code"].as_int(), 200);
    EXPECT_EQ(all.at(alice + "/private/secret.html")["is_internal"].as_int(), 1);
    EXPECT_EQ(site.hits("/private/secret.html"), 1u);
}

}  // namespace
}  // namespace sitelark
