// Throughput of link normalization and extraction, on one core.
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "urls/HtmlLinks.h"
#include "urls/UrlRules.h"

namespace {

constexpr std::string_view PAGE_URL = "https://shop.example/docs/guide/index.html";

// Sixteen links of different kinds: relative to the folder, the host or the scheme, query or
// fragment only, with a default port, non-ASCII letters, spaces around them or dot segments, an
// IPv6 host, and schemes that lead to no page.
std::vector<std::string> link_mix()
{
    return {
        "../img/logo.png",
        "sub/page.html",
        "/about",
        "//cdn.example/lib/jquery.min.js",
        "?page=2",
        "page.html#top",
        "https://shop.example/products/item-1234?ref=nav&lang=en",
        "http://Other.EXAMPLE:80/path/to/resource;v=2",
        "https://bücher.example/straße/überblick.html",
        "/catégorie/été/",
        "  /contact  ",
        "../../a/./b/../c.html",
        "javascript:void(0)",
        "mailto:info@shop.example",
        "#section-2",
        "https://[FE80::1]:443/x",
    };
}

// Each iteration normalizes one link, so the time is an average over the mix. Adding or removing a
// link changes that average, and older results no longer compare.
void BM_NormalizeUrl(benchmark::State& state)
{
    const auto links = link_mix();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sitelark::normalize_url(PAGE_URL, links[i]));
        // Goes round the list: after index 15 comes 0.
        i = (i + 1) % links.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NormalizeUrl);

/// A page of about `target` bytes shaped like a documentation or shop page: a head with style
/// sheets and scripts, navigation, paragraphs with inline links, images, a table and a form.
std::string make_page(std::size_t target)
{
    // The head and the navigation count towards the target size. The style sheet and script here
    // give the extraction links outside the body.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Guide</title>\n<link rel=\"stylesheet\" href=\"/css/site.css\">"
        "<link rel=\"icon\" href=\"/favicon.ico\"><script src=\"/js/app.js\"></script>"
        "<style>body{font-family:sans-serif} .nav a{color:#333}</style></head>\n<body>"
        "<header class=\"nav\"><ul>";
    for (int i = 0; i < 40; ++i) {
        html += "<li><a href=\"/section/" + std::to_string(i) + "/\">Section " + std::to_string(i) +
                "</a></li>";
    }
    html += "</ul></header>\n<main>";
    // The size is checked before each chapter, so the page ends up somewhat over the target, by at
    // most one chapter and the footer. The number in the links keeps them different from chapter
    // to chapter.
    for (int i = 0; html.size() < target; ++i) {
        const std::string n = std::to_string(i);
        // A chapter has three anchors and an image. One address contains &amp;, so its character
        // reference has to be decoded to get the URL.
        html += "<article id=\"a" + n + "\"><h2>Chapter " + n +
                "</h2>\n<p class=\"lead\">Lorem ipsum dolor sit amet, consectetur adipiscing "
                "elit, sed do <a href=\"../topics/" +
                n +
                ".html#part\">eiusmod tempor</a> "
                "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis "
                "nostrud <em>exercitation</em> ullamco laboris nisi ut aliquip ex ea commodo "
                "consequat &amp; more.</p>\n<p>Duis aute irure dolor in <a href=\"https://"
                "other.example/ref?id=" +
                n +
                "&amp;lang=en\">reprehenderit</a> in voluptate "
                "velit esse cillum dolore eu fugiat nulla pariatur.</p>\n"
                "<figure><img src=\"/img/figure-" +
                n + ".png\" alt=\"Figure " + n +
                "\" width=\"640\" height=\"480\"><figcaption>Figure " + n +
                "</figcaption></figure>\n<table><tr><th>Name</th><th>Value</th></tr>"
                "<tr><td>alpha</td><td>1</td></tr><tr><td>beta</td><td><a href=\"?row=" +
                n + "\">2</a></td></tr></table>\n</article>\n";
        // Chapters 0, 10, 20 and so on also get a form, a video with a second source and an
        // iframe, so rarer link elements occur without dominating the page.
        if (i % 10 == 0) {
            html +=
                "<form action=\"/search\" method=\"get\"><input name=\"q\"><button>Go"
                "</button></form><video src=\"/v/" +
                n + ".mp4\" controls><source src=\"/v/" + n +
                ".webm\"></video><iframe src=\"/embed/" + n + "\"></iframe>\n";
        }
    }
    html += "</main><footer><script src=\"/js/footer.js\"></script></footer></body></html>\n";
    return html;
}

/// The two ways to a page's links: extract_page_links (the scan, with the tree parser for the
/// pages it hands over) and the tree parser alone, as every page was read before the scan.
sitelark::PageLinks extract(const std::string& page, std::int64_t way)
{
    // 0 is the scan and any other value the tree parser. The benchmarks pass their first argument
    // here, and label reads it the same way.
    return way == 0 ? sitelark::extract_page_links(page)
                    : sitelark::extract_page_links_by_tree(page);
}

// Expects the way as the benchmark's first argument, so a benchmark that uses it must register its
// arguments in that order.
void label(benchmark::State& state, const char* pages)
{
    state.SetLabel(std::string(pages) + (state.range(0) == 0 ? ", scan" : ", tree parser"));
}

void BM_ExtractLinks(benchmark::State& state)
{
    const std::string page = make_page(static_cast<std::size_t>(state.range(1)));
    // The limit only tells the two registered sizes apart, 24,576 and 307,200 bytes. Another size
    // needs its own label.
    label(state, state.range(1) > 100'000 ? "synthetic 300 KB page" : "synthetic 24 KB page");
    std::size_t links = 0;
    for (auto _ : state) {
        auto result = extract(page, state.range(0));
        // Kept outside the loop for the counter below. The scan and the tree parser should show
        // the same number for the same page size.
        links = result.links.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    state.counters["links"] = static_cast<double>(links);
}
// Each pair is the way and the page size, so tree:0 in a name is the scan and tree:1 the tree
// parser.
BENCHMARK(BM_ExtractLinks)
    ->Args({0, 24 * 1024})
    ->Args({1, 24 * 1024})
    ->Args({0, 300 * 1024})
    ->Args({1, 300 * 1024})
    ->ArgNames({"tree", "bytes"})
    ->Unit(benchmark::kMillisecond);

/// The pages of a documentation tree on this machine: SITELARK_BENCH_DOCS names its folder
/// (by default the Python documentation of the python3-doc package).
const std::vector<std::string>& doc_pages()
{
    // Read once into memory and shared by both ways, so the benchmark times no disk access.
    static const std::vector<std::string> pages = [] {
        const char* env = std::getenv("SITELARK_BENCH_DOCS");
        const std::filesystem::path root = env != nullptr ? env : "/usr/share/doc/python3-doc/html";
        std::vector<std::filesystem::path> paths;
        std::error_code error;
        // With an error code, a missing folder yields an empty list instead of an exception. An
        // error on the way ends the walk, and the pages found so far are used.
        for (std::filesystem::recursive_directory_iterator it(
                 root, std::filesystem::directory_options::follow_directory_symlink, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file() && it->path().extension() == ".html")
                paths.push_back(it->path());
        }
        // Directory order is unspecified; sorting hands the pages over in the same order on each
        // run.
        std::sort(paths.begin(), paths.end());
        std::vector<std::string> texts;
        for (const auto& path : paths) {
            std::ifstream in(path, std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
        }
        return texts;
    }();
    return pages;
}

/// Every page of the documentation tree, once each iteration.
void BM_ExtractDocTree(benchmark::State& state)
{
    const auto& pages = doc_pages();
    // Without pages there is nothing to measure. The return matters, since the timed loop must not
    // run after SkipWithError.
    if (pages.empty()) {
        state.SkipWithError("no documentation pages (set SITELARK_BENCH_DOCS)");
        return;
    }
    label(state, (std::to_string(pages.size()) + " documentation pages").c_str());
    // The size of one pass over the tree, multiplied by the iterations below to give the
    // throughput.
    std::size_t bytes = 0;
    for (const auto& page : pages)
        bytes += page.size();
    for (auto _ : state) {
        // One iteration is the whole tree, so the time shown is for all pages together, not for
        // one.
        for (const auto& page : pages)
            benchmark::DoNotOptimize(extract(page, state.range(0)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ExtractDocTree)->Arg(0)->Arg(1)->ArgName("tree")->Unit(benchmark::kMillisecond);

/// Gumbo alone, with malloc and its recursive free, for comparison.
void BM_GumboParseOnly(benchmark::State& state)
{
    // The same page as the larger one in BM_ExtractLinks, so the two times can be compared.
    const std::string page = make_page(300 * 1024);
    GumboOptions options = kGumboDefaultOptions;
    // -1 lets gumbo record parse errors without limit, and 0 records none, so the two runs show
    // what the recording costs.
    options.max_errors = static_cast<int>(state.range(0));
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
        benchmark::DoNotOptimize(output);
        // Inside the loop on purpose: freeing the tree is part of the cost. It takes the same
        // options as the parse, because they hold the deallocator.
        gumbo_destroy_output(&options, output);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_GumboParseOnly)->Arg(-1)->Arg(0)->ArgName("max_errors")->Unit(benchmark::kMillisecond);

// Gives an empty string when count is 0 or less.
std::string repeat(std::string_view unit, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text.append(unit);
    }
    return text;
}

/// Pages that are slow or huge for gumbo's defaults: 20,000 unclosed <span> (13 s and 3.2 GB
/// with recorded parse errors) and 300,000 nested elements (a stack overflow in its recursive
/// free).
void BM_HostilePage(benchmark::State& state)
{
    // The tags are never closed, so each element lies within the one before. The pages are small
    // for the trouble they cause: 120,000 and 900,000 bytes.
    const std::string page = state.range(0) == 0 ? repeat("<span>", 20000) : repeat("<q>", 300000);
    state.SetLabel(state.range(0) == 0 ? "20000 unclosed span" : "300000 nested q");
    for (auto _ : state) {
        // Neither page holds a link, so the time goes into the markup alone.
        benchmark::DoNotOptimize(sitelark::extract_links_from_html(PAGE_URL, page));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HostilePage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
