/*
 * Turns a PDF into pages of text lines, each with its position and size, by running pdftotext in
 * -bbox mode and scanning the result with one regex. A missing program gives nullopt, while a
 * failed run throws. Matches come in document order, so a page tag opens a page and the words
 * after it go to that page.
 */
#include "support/PdfText.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace sitelark::test {

namespace {

constexpr double ASCENT = 0.718;
constexpr double DESCENT = 0.207;

std::string unescape_xml(std::string text)
{
    // &amp; comes last so that nothing is decoded twice: "&amp;lt;" ends as "&lt;", not "<".
    static const std::pair<const char*, const char*> ENTITIES[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : ENTITIES) {
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at + 1)) {
            text.replace(at, std::string_view(entity).size(), plain);
        }
    }
    return text;
}

}  // namespace

std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

std::optional<std::vector<PdfPage>> read_pdf(const std::string& pdf,
                                             const std::filesystem::path& work_dir)
{
    const std::string pdftotext = find_program("pdftotext");
    if (pdftotext.empty()) {
        return std::nullopt;
    }
    const std::string out = (work_dir / "pdftotext-bbox.html").string();
    const std::string command = "'" + pdftotext + "' -q -bbox '" + pdf + "' '" + out + "'";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("pdftotext failed on " + pdf);
    }
    std::ifstream in(out);
    const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    // Groups 1 and 2 are set for a page tag, 3 to 6 for a word, so m[1] tells which alternative
    // matched.
    static const std::regex ITEM(
        R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re"
        R"re(|<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">)re"
        R"re(([^<]*)</word>)re");
    std::vector<PdfPage> pages;
    double last_y_max = -1;
    for (std::sregex_iterator it(html.begin(), html.end(), ITEM), end; it != end; ++it) {
        const std::smatch& m = *it;
        if (m[1].matched) {
            pages.push_back({std::stod(m[1]), std::stod(m[2]), {}});
            last_y_max = -1;
            continue;
        }
        if (pages.empty()) {
            throw std::runtime_error("pdftotext gave a word outside a page");
        }
        PdfPage& page = pages.back();
        const double x_min = std::stod(m[3]);
        const double y_min = std::stod(m[4]);
        const double y_max = std::stod(m[5]);
        const std::string word = unescape_xml(m[6]);
        // A word joins the current line when its bottom edge matches the previous word's; only
        // neighbours in the output are compared.
        if (!page.lines.empty() && std::abs(y_max - last_y_max) < 0.01) {
            page.lines.back().text += " " + word;
        } else {
            // The box is taken to be 0.925 of the size high. With yMin 100, yMax 109.25 and page
            // height 800, the size is 10 and the baseline 800 - 109.25 + 2.07 = 692.82, measured
            // up from the page bottom.
            const double size = (y_max - y_min) / (ASCENT + DESCENT);
            page.lines.push_back({word, x_min, page.height - y_max + DESCENT * size, size});
        }
        last_y_max = y_max;
    }
    return pages;
}

}  // namespace sitelark::test
