// Built against the PDF writer compiled without libharu.
#include "export/Exporters.h"

#include "ExportFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sitelark {
namespace {

TEST(PdfUnavailableTest, RefusesWithTheLibraryNameAndCreatesNoFile)
{
    EXPECT_FALSE(PDF_AVAILABLE);
    EXPECT_STREQ(PDF_LIBRARY_NAME, "libharu");
    test::TempDir dir;
    const std::string path = dir.file("links.pdf");
    try {
        export_pdf({test::visited_row(1, "http://example.com/").build()}, path);
        // Reached only when export_pdf returns normally; without it a call that throws nothing
        // would pass the message check unnoticed.
        FAIL() << "export_pdf did not refuse";
    } catch (const ExportError& e) {
        EXPECT_STREQ(e.what(), "libharu is not installed. Install it or export to TXT/CSV/JSON.");
    }
    // The refusal must come before the output is opened, or an empty file would be left at the
    // path.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace sitelark
