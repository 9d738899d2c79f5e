#pragma once

#include "report/ReportData.h"

namespace sitelark::test {

/// The hostile text planted in a URL and a page: markup, a quote, table and cell separators,
/// a control character and a byte that is not UTF-8.
inline constexpr const char* HOSTILE_URL =
    "http://127.0.0.1:8/x?q=<script>alert(1)</script>&a=\"b\",c|d`e`\x01\xff";
inline constexpr const char* HOSTILE_PAGE = "http://127.0.0.1:8/\"><img src=x onerror=alert(2)>";

/// A small report: a 404 linked from two pages, an external link that failed after two
/// redirects, a failed visit, a missing anchor and hostile text in a URL, a page and the seed.
inline ReportData sample_report()
{
    ReportData d;
    d.crawl.seed = "http://127.0.0.1:8/<b>seed</b>";
    d.crawl.kind = "crawl";
    d.crawl.started = "2026-01-02 03:04:05";
    d.crawl.ended = "2026-01-02 03:04:17";
    d.crawl.duration_s = 12;
    d.crawl.outcome = "finished";
    d.crawl.pages_fetched = 9;
    d.crawl.total = 11;
    d.crawl.internal = 8;
    d.crawl.external = 3;
    d.crawl.settings = {{"workers", "4"}, {"robots", "obey"}};
    d.counts = {.s2xx = 6, .s3xx = 0, .s4xx = 2, .s5xx = 0, .failed = 1, .not_checked = 2};

    BrokenLink missing;
    missing.url = "http://127.0.0.1:8/missing.html";
    missing.status = 404;
    missing.pages = {{"http://127.0.0.1:8/", "anchor", ""},
                     {"http://127.0.0.1:8/about.html", "image", "top"}};
    BrokenLink hostile;
    hostile.url = HOSTILE_URL;
    hostile.status = 404;
    hostile.pages = {{HOSTILE_PAGE, "anchor", ""}};
    BrokenLink refused;
    refused.url = "http://127.0.0.1:9/down";
    refused.reason = "Couldn't connect to server";
    refused.pages = {{"http://127.0.0.1:8/", "anchor", ""}};
    BrokenLink gone;
    gone.url = "http://127.0.0.2:8/old";
    gone.internal = false;
    gone.status = 410;
    gone.redirects = 2;
    gone.first_status = 301;
    gone.final_url = "http://127.0.0.2:8/newer";
    gone.pages = {{"http://127.0.0.1:8/about.html", "anchor", ""}};
    d.broken = {missing, hostile, refused, gone};

    d.missing_anchors = {{"http://127.0.0.1:8/", "http://127.0.0.1:8/about.html", "team"}};
    d.slowest = {{"http://127.0.0.1:8/about.html", 850}, {"http://127.0.0.1:8/", 120}};
    d.redirected = {{"http://127.0.0.2:8/old", "http://127.0.0.2:8/newer", 2, 410}};
    d.checked = {
        {"http://127.0.0.1:8/", StatusClass::s2xx, 200, "", false, 120},
        {"http://127.0.0.1:8/about.html", StatusClass::s2xx, 200, "", false, 850},
        {"http://127.0.0.1:8/missing.html", StatusClass::s4xx, 404, "", true, 15},
        {HOSTILE_URL, StatusClass::s4xx, 404, "", true, 9},
        {"http://127.0.0.1:9/down", StatusClass::failed, std::nullopt, "Couldn't connect to server",
         true, std::nullopt},
        {"http://127.0.0.2:8/old", StatusClass::s4xx, 410, "", true, 1250},
    };
    return d;
}

}  // namespace sitelark::test
