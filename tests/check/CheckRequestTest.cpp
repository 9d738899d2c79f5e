// sitelark-check's request options (headers, cookies, login, proxy) and accepted statuses, run
// as a child process against local servers that log what they were sent.
#include "CheckChild.h"
#include "support/LocalSite.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace sitelark {
namespace {

using namespace check_test;
using test::LocalSite;
using test::TempDir;

/// The headers each path of a site was last requested with.
class HeaderLog {
public:
    /// Serves `path` with `body` (HTML) and logs the request's headers.
    void serve(LocalSite& site, const std::string& path, std::string body)
    {
        // The log is keyed by path alone, not by site, so two sites that share one log must serve
        // different paths or they overwrite each other's entries.
        site.server().Get(
            path, [this, path, body](const httplib::Request& req, httplib::Response& res) {
                // The server's threads run this handler while the test thread reads the log, so
                // both sides take the same mutex.
                std::lock_guard lock(_mutex);
                auto& seen = _seen[path];
                // httplib gives an empty string for a header that was not sent, so a missing
                // header is logged as "". Each request replaces all four values, which keeps a
                // later run from being judged by the headers of an earlier one.
                for (const char* name : {"X-Token", "Cookie", "Authorization", "Host"}) {
                    seen[name] = req.get_header_value(name);
                }
                res.set_content(body, "text/html");
            });
    }
    std::string header(const std::string& path, const std::string& name)
    {
        std::lock_guard lock(_mutex);
        // Indexing creates an entry for a path that was never requested, and requested() then
        // answers true for it. Ask requested() first when it matters whether the request came at
        // all.
        return _seen[path][name];
    }
    bool requested(const std::string& path)
    {
        std::lock_guard lock(_mutex);
        return _seen.contains(path);
    }

private:
    std::mutex _mutex;
    std::map<std::string, std::map<std::string, std::string>> _seen;
};

// Two runs crawl the same site, which has a path covered by the cookie and a link to another
// origin. They differ only in --headers-to-all-hosts, which may widen the reach of the --header
// value but not of the login or the cookie.
TEST(CheckRequests, HeadersCookiesAndLoginGoOnlyWhereTheyBelong)
{
    TempDir dir;
    LocalSite other;
    HeaderLog log;
    log.serve(other, "/ext", "<p>elsewhere</p>");
    other.start();
    // Another origin: the same address by another name and port.
    const std::string external = "http://localhost:" + std::to_string(other.port()) + "/ext";
    LocalSite site;
    log.serve(site, "/", page({"/private/p", external}));
    log.serve(site, "/private/p", "<p>private</p>");
    site.start();
    const std::string cookies = dir.file("cookies.txt");
    {
        std::ofstream out(cookies);
        out << "# Netscape HTTP Cookie File\n"
            << "127.0.0.1\tFALSE\t/private\tFALSE\t0\tsession\tabc\n";
    }
    // "ann:s3cr:et" in Basic authentication.
    const std::string basic = "Basic YW5uOnMzY3I6ZXQ=";
    // `external_token` is the X-Token value that the other origin must have been sent, with "" for
    // none.
    struct Case {
        bool everywhere;
        std::string external_token;
    };
    for (const Case& c : {Case{false, ""}, Case{true, "t1"}}) {
        // The password itself contains a colon, so the value of --user has to be split at its
        // first colon: user "ann", password "s3cr:et".
        std::vector<std::string> args{
            "--fresh", "--db",   dir.file("r.db"), "--header", "X-Token: t1",      "--cookies",
            cookies,   "--user", "ann:s3cr:et",    "--report", dir.file("r.json"), site.url()};
        if (c.everywhere) {
            args.insert(args.begin(), "--headers-to-all-hosts");
        }
        const Finished r = run(dir, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(log.header("/", "X-Token"), "t1");
        EXPECT_EQ(log.header("/", "Authorization"), basic);
        EXPECT_EQ(log.header("/", "Cookie"), "");
        EXPECT_EQ(log.header("/private/p", "Cookie"), "session=abc");
        EXPECT_EQ(log.header("/private/p", "Authorization"), basic);
        ASSERT_TRUE(log.requested("/ext"));
        EXPECT_EQ(log.header("/ext", "X-Token"), c.external_token) << c.everywhere;
        EXPECT_EQ(log.header("/ext", "Authorization"), "");
        EXPECT_EQ(log.header("/ext", "Cookie"), "");
        // The password is masked wherever the check writes, the header's value is not shown.
        for (const std::string& text :
             {r.out, r.err, read_file(dir.file("r.json")), read_file(dir.file("r.db"))}) {
            // Searching for a part of the password also catches output that masks only what
            // follows its colon. The database is searched as raw bytes, so the stored settings are
            // covered too.
            EXPECT_EQ(text.find("s3cr"), std::string::npos);
            EXPECT_EQ(text.find("t1"), std::string::npos);
        }
        EXPECT_NE(r.out.find("ann:****@"), std::string::npos) << r.out;
    }
}

// One server plays the proxy and logs the host each request was meant for, so the set of hosts
// shows which requests went through it. An empty set means that the check connected directly.
TEST(CheckRequests, AProxyGivenOrFromTheEnvironmentCarriesEveryRequest)
{
    TempDir dir;
    LocalSite proxy;
    std::mutex mutex;
    std::set<std::string> hosts;  // robots.txt and the page
    // A client asks a proxy for a whole URL rather than a path, so the pattern has to match
    // whatever is requested. The Host header still names the intended site, and the set folds
    // several requests to one host into one entry.
    proxy.server().Get(R"(.*)", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        hosts.insert(req.get_header_value("Host"));
        res.set_content("<p>through the proxy</p>", "text/html");
    });
    proxy.start();
    LocalSite site;
    site.page("/", "<p>direct</p>");
    site.start();
    // A host that does not resolve: only the proxy can answer for it.
    const std::string unresolved = "http://site.invalid/";
    struct Case {
        std::vector<std::string> args;
        bool environment;
        std::set<std::string> proxied;
    };
    // The first two cases reach the unresolvable host by option and by environment. The last two
    // use a site that could be reached directly: the variable alone sends it through the proxy,
    // and --no-proxy-env makes the check ignore the variable.
    const Case cases[] = {
        {{"--proxy", proxy.url(), unresolved}, false, {"site.invalid"}},
        {{unresolved}, true, {"site.invalid"}},
        {{site.url()}, true, {site.netloc()}},
        {{"--no-proxy-env", site.url()}, true, {}},
    };
    for (const Case& c : cases) {
        hosts.clear();
        // The variable is set in the test's own process for the child to inherit, and removed
        // right after the run so that it does not leak into the next case.
        if (c.environment) {
            ::setenv("http_proxy", proxy.url().c_str(), 1);
        }
        std::vector<std::string> args{"--fresh", "--db", dir.file("p.db")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = run(dir, args);
        ::unsetenv("http_proxy");
        EXPECT_EQ(r.status, 0) << testing::PrintToString(c.args) << r.out << r.err;
        std::lock_guard lock(mutex);
        EXPECT_EQ(hosts, c.proxied) << testing::PrintToString(c.args);
    }
    EXPECT_EQ(site.hits("/"), 1U);  // only with --no-proxy-env
}

TEST(CheckRequests, AcceptedStatusesAreFineInTheExitStatusSummaryAndEveryReport)
{
    TempDir dir;
    LocalSite site;
    site.page("/", page({"/forbidden", "/limited", "/missing"}))
        .page("/forbidden", "no", "text/plain", 403)
        .page("/limited", "later", "text/plain", 429)
        .page("/missing", "gone", "text/plain", 404);
    site.start();
    // An empty `accept` means that the option is left out. `status` is the expected exit status,
    // and `broken` the number of links still counted as broken.
    struct Case {
        std::string accept;
        int status;
        std::size_t broken;
    };
    // The page links to a 403, a 429 and a 404. Accepting "403,429" leaves the 404, so one link is
    // broken and the exit status is 1; "400-499" covers all three, so it is 0; "500-599" covers
    // none, so all three stay broken.
    const Case cases[] = {
        {"", 1, 3}, {"403,429", 1, 1}, {"403,404,429", 0, 0}, {"400-499", 0, 0}, {"500-599", 1, 3}};
    for (const Case& c : cases) {
        std::vector<std::string> args{
            "--fresh",          "--db",     dir.file("a.db"),  "--report",
            dir.file("a.json"), "--report", dir.file("a.xml"), site.url()};
        if (!c.accept.empty()) {
            args.insert(args.begin(), {"--accept", c.accept});
        }
        const Finished r = run(dir, args);
        EXPECT_EQ(r.status, c.status) << c.accept << r.out << r.err;
        const auto json = nlohmann::json::parse(read_file(dir.file("a.json")));
        EXPECT_EQ(json["summary"]["broken_links"], c.broken) << c.accept;
        EXPECT_EQ(json["summary"]["failures"], c.broken) << c.accept;
        const std::string xml = read_file(dir.file("a.xml"));
        EXPECT_NE(xml.find("failures=\"" + std::to_string(c.broken) + "\""), std::string::npos)
            << c.accept << xml;
        // Both sides are booleans: the summary must show the 403 exactly when the list does not
        // cover it. A new case that leaves 403 unaccepted has to be added to this condition.
        EXPECT_EQ(r.out.find("403 Forbidden") != std::string::npos,
                  c.accept.empty() || c.accept == "500-599")
            << c.accept << r.out;
        if (!c.accept.empty()) {
            EXPECT_EQ(json["crawl"]["settings"]["accept"], c.accept);
        }
        // The report of the same catalogue gives the same verdict with the same list.
        std::vector<std::string> again{"--report-only", "--db", dir.file("a.db")};
        // The list has to be passed again here, because the expected status is that of the same
        // list applied to the stored results.
        if (!c.accept.empty()) {
            again.insert(again.begin(), {"--accept", c.accept});
        }
        EXPECT_EQ(run(dir, again).status, c.status) << c.accept;
    }
}

TEST(CheckRequests, BadRequestOptionsAreUsageErrors)
{
    TempDir dir;
    // The cases cover line breaks inside a header, a missing colon, a space in a header name,
    // statuses that are out of range, reversed, incomplete or not numeric, files that do not
    // exist, a login without a user name, and a login given both by option and in the URL.
    const std::vector<std::vector<std::string>> cases{
        {"--header", "X-A: b\r\nX-B: c"},
        {"--header", "X-A: b\nX-B: c"},
        {"--header", "no colon"},
        {"--header", "Bad Name: x"},
        {"--accept", "99"},
        {"--accept", "500-400"},
        {"--accept", "403,"},
        {"--accept", "4xx"},
        {"--cookies", dir.file("none.txt")},
        {"--cacert", dir.file("none.pem")},
        {"--user", ":password"},
        {"--user", "ann:pw", "http://bob:x@127.0.0.1:9/"},
    };
    for (std::vector<std::string> args : cases) {
        // Only the last case brings its own URL; the others get one appended, so that the bad
        // option is the sole reason for the error.
        const bool has_url = args.back().starts_with("http");
        if (!has_url) {
            args.push_back("http://127.0.0.1:9/");
        }
        args.insert(args.begin(), {"--db", dir.file("u.db")});
        const Finished r = run(dir, args);
        // Status 2 sets a usage error apart from the 1 that broken links give.
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
        // This matters for the case with the password "pw": the message about the doubled login
        // must not repeat it.
        EXPECT_EQ(r.err.find("pw"), std::string::npos) << r.err;
    }
}

TEST(CheckRequests, InsecureIsSaidInTheSummaryAndTheReports)
{
    TempDir dir;
    LocalSite site;
    site.page("/", "<p>plain</p>");
    site.start();
    const Finished r = run(
        dir, {"--insecure", "--db", dir.file("i.db"), "--report", dir.file("i.json"), site.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("not verified (--insecure)"), std::string::npos) << r.out;
    const auto json = nlohmann::json::parse(read_file(dir.file("i.json")));
    // Settings are reported as strings, so this compares with "true" and a JSON boolean would not
    // match.
    EXPECT_EQ(json["crawl"]["settings"]["insecure"], "true");
}

}  // namespace
}  // namespace sitelark
