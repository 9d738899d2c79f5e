#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sitelark::test {

/// One line of text as a PDF reader sees it: its words joined by single blanks, where it begins,
/// its baseline (points from the bottom of the page) and its font size.
struct PdfLine {
    std::string text;
    double x = 0;
    double baseline = 0;
    double size = 0;
};

struct PdfPage {
    double width = 0;
    double height = 0;
    std::vector<PdfLine> lines;
};

/// The full path of `name` on the executable search path, or "".
std::string find_program(const std::string& name);

/// The pages of the PDF at `pdf` as poppler's `pdftotext -bbox` reads them, its output kept in
/// `work_dir`. Nothing when pdftotext is not installed; throws std::runtime_error when it fails.
/// Positions are derived with Helvetica's metrics (ascent 0.718, descent 0.207 of the size).
std::optional<std::vector<PdfPage>> read_pdf(const std::string& pdf,
                                             const std::filesystem::path& work_dir);

}  // namespace sitelark::test
