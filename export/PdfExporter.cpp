// The PDF writer, over libharu when the build has it (SITELARK_HAVE_LIBHARU).
#include "export/Exporters.h"

#if SITELARK_HAVE_LIBHARU

#include "export/OutputFile.h"
#include "export/RenderValue.h"
#include "export/WinAnsi.h"

#include <hpdf.h>

#include <cstdio>
#include <memory>
#include <type_traits>

#endif

namespace sitelark {

const char* const PDF_LIBRARY_NAME = "libharu";

#if !SITELARK_HAVE_LIBHARU

const bool PDF_AVAILABLE = false;

void export_pdf(const std::vector<LinkRow>&, const std::string&)
{
    throw ExportError(std::string(PDF_LIBRARY_NAME) +
                      " is not installed. Install it or export to TXT/CSV/JSON.");
}

#else

const bool PDF_AVAILABLE = true;

namespace {

constexpr HPDF_REAL LEFT = 40;
constexpr HPDF_REAL PAGE_TOP = 792 - 40;
constexpr HPDF_REAL FIRST_ROW = PAGE_TOP - 25;
constexpr HPDF_REAL LINE_STEP = 12;
constexpr HPDF_REAL BOTTOM = 40;
constexpr std::size_t MAX_LINE_CHARS = 120;

/// The first error that libharu reported through its callback.
struct HaruError {
    HPDF_STATUS error_no = HPDF_OK;
    HPDF_STATUS detail_no = 0;
};

// Called by libharu from its C code: it only records, and libharu then returns the error up to
// our call, where it is turned into an exception.
void record_haru_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) noexcept
{
    auto* error = static_cast<HaruError*>(user_data);
    if (error->error_no == HPDF_OK) {
        error->error_no = error_no;
        error->detail_no = detail_no;
    }
}

struct DocFree {
    void operator()(HPDF_Doc doc) const noexcept { HPDF_Free(doc); }
};
using DocPtr = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree>;

/// One PDF under construction: the document, its fonts, the current page and the error record.
class PdfBuilder {
public:
    explicit PdfBuilder(const std::string& path) : _path(path)
    {
        _doc.reset(HPDF_New(&record_haru_error, &_error));
        if (!_doc) {
            throw ExportError("Cannot build the PDF " + _path + ": out of memory");
        }
        // Compression is a nicety: a libharu built without zlib writes plain streams instead.
        if (HPDF_SetCompressionMode(_doc.get(), HPDF_COMP_ALL) != HPDF_OK) {
            HPDF_ResetError(_doc.get());
            _error = {};
        }
        _bold = HPDF_GetFont(_doc.get(), "Helvetica-Bold", "WinAnsiEncoding");
        _check();
        _regular = HPDF_GetFont(_doc.get(), "Helvetica", "WinAnsiEncoding");
        _check();
    }
    // libharu holds the address of _error.
    PdfBuilder(const PdfBuilder&) = delete;
    PdfBuilder& operator=(const PdfBuilder&) = delete;

    /// Starts a page and its text object; the caller sets the font.
    void begin_page()
    {
        _page = HPDF_AddPage(_doc.get());
        _check();
        _check(HPDF_Page_SetSize(_page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT));
        _check(HPDF_Page_BeginText(_page));
    }

    void end_page() { _check(HPDF_Page_EndText(_page)); }

    void set_font(bool bold, HPDF_REAL size)
    {
        _check(HPDF_Page_SetFontAndSize(_page, bold ? _bold : _regular, size));
    }

    /// Draws one line of WinAnsi text with its baseline at y.
    void draw(HPDF_REAL y, const std::string& win_ansi)
    {
        _check(HPDF_Page_TextOut(_page, LEFT, y, win_ansi.c_str()));
    }

    /// Serializes the document in memory and writes it to the path.
    void save()
    {
        _check(HPDF_SaveToStream(_doc.get()));
        const HPDF_UINT32 size = HPDF_GetStreamSize(_doc.get());
        OutputFile file(_path);
        std::string& out = file.buffer();
        HPDF_UINT32 done = 0;
        while (done < size) {
            const std::size_t old = out.size();
            HPDF_UINT32 chunk = size - done < 65536 ? size - done : 65536;
            out.resize(old + chunk);
            const HPDF_STATUS status =
                HPDF_ReadFromStream(_doc.get(), reinterpret_cast<HPDF_BYTE*>(&out[old]), &chunk);
            out.resize(old + chunk);
            done += chunk;
            if (status == HPDF_STREAM_EOF && done == size) {
                break;  // the end of the stream, reported as an error by libharu
            }
            if (status != HPDF_OK || chunk == 0) {
                _check(status == HPDF_OK ? HPDF_STREAM_EOF : status);
            }
            file.maybe_flush();
        }
        file.close();
    }

private:
    /// Throws when libharu reported an error through the callback or returned `status`.
    void _check(HPDF_STATUS status = HPDF_OK) const
    {
        if (_error.error_no == HPDF_OK && status == HPDF_OK) {
            return;
        }
        const HaruError error = _error.error_no != HPDF_OK ? _error : HaruError{status, 0};
        if (error.error_no == HPDF_FAILD_TO_ALLOC_MEM) {
            throw ExportError("Cannot build the PDF " + _path + ": out of memory");
        }
        char code[64];
        std::snprintf(code, sizeof code, "libharu error 0x%04X (detail %u)",
                      static_cast<unsigned>(error.error_no),
                      static_cast<unsigned>(error.detail_no));
        throw ExportError("Cannot build the PDF " + _path + ": " + code);
    }

    std::string _path;
    HaruError _error;
    DocPtr _doc;
    HPDF_Font _bold = nullptr;
    HPDF_Font _regular = nullptr;
    HPDF_Page _page = nullptr;
};

std::string row_line(const LinkRow& row)
{
    std::string line;
    append_rendered(line, row[Column::id]);
    line += " | ";
    append_rendered(line, row[Column::url]);
    line += " | ";
    append_rendered(line, row[Column::status_code]);
    line += " | ";
    append_rendered(line, row[Column::link_type]);
    return to_win_ansi_line(line, MAX_LINE_CHARS);
}

}  // namespace

void export_pdf(const std::vector<LinkRow>& rows, const std::string& filepath)
{
    PdfBuilder pdf(filepath);
    pdf.begin_page();
    pdf.set_font(true, 12);
    pdf.draw(PAGE_TOP, "Sitelark Export");
    pdf.set_font(false, 8);
    HPDF_REAL y = FIRST_ROW;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The break is taken only when another row follows, so no document ends on an empty page.
        if (y < BOTTOM) {
            pdf.end_page();
            pdf.begin_page();
            pdf.set_font(false, 8);
            y = PAGE_TOP;
        }
        pdf.draw(y, row_line(rows[i]));
        y -= LINE_STEP;
    }
    pdf.end_page();
    pdf.save();
}

#endif

}  // namespace sitelark
