#pragma once

#include "base/Error.h"
#include "catalogue/LinkRow.h"

#include <string>
#include <vector>

namespace sitelark {

/// A failed export: the message names the file and the cause, e.g. "Cannot write out.csv: No
/// space left on device".
class ExportError : public Error {
public:
    using Error::Error;
};

/// True when this build carries the PDF writer; export_pdf refuses to run otherwise.
extern const bool PDF_AVAILABLE;

/// The name of the PDF library, for the message of a refused PDF export.
extern const char* const PDF_LIBRARY_NAME;

/// Writes `rows` to `filepath` as RFC 4180 CSV (19 columns, CR LF records, UTF-8, no BOM),
/// replacing any file there. Throws ExportError naming the path and the cause. Any thread.
void export_csv(const std::vector<LinkRow>& rows, const std::string& filepath);

/// Writes `rows` to `filepath` as one JSON array of objects with all 21 columns, indented by 2,
/// ASCII only (other characters escaped, invalid UTF-8 replaced by U+FFFD), replacing any file
/// there. Every value is converted before the file is opened. Throws ExportError. Any thread.
void export_json(const std::vector<LinkRow>& rows, const std::string& filepath);

/// Writes `rows` to `filepath` as one text line a row ("[{id}] {url} | source=..."), LF ended,
/// UTF-8, replacing any file there. Throws ExportError naming the path and the cause. Any thread.
void export_txt(const std::vector<LinkRow>& rows, const std::string& filepath);

/// Writes `rows` to `filepath` as a US Letter PDF, one Helvetica line a row under a heading,
/// replacing any file there. Throws ExportError when PDF_AVAILABLE is false (before touching the
/// file system), when the PDF library fails or when the file cannot be written. Any thread.
void export_pdf(const std::vector<LinkRow>& rows, const std::string& filepath);

}  // namespace sitelark
