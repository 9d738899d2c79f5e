// The four export writers on rows made of any bytes. The first byte picks the writer (the PDF
// writer is far slower than the others, so it gets one input in four); the rest is cut at 0x1F
// into values (0x1E takes the next byte as it is, so that values can hold 0x1F): one that starts
// with "#" becomes an integer, an empty one NULL, the others texts; 21 values make a row. The JSON
// file must parse, be ASCII and hold every row.

#include "catalogue/LinkRow.h"
#include "export/Exporters.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<sitelark::LinkRow> rows_of(std::string_view input)
{
    std::vector<sitelark::LinkRow> rows;
    sitelark::LinkRow::Builder builder;
    std::size_t in_row = 0;
    std::string value;
    auto finish_value = [&] {
        if (value.empty())
            builder.add_null();
        else if (value.front() == '#')
            builder.add_int(
                static_cast<std::int64_t>(std::strtoll(value.c_str() + 1, nullptr, 10)));
        else
            builder.add_text(value);
        value.clear();
        if (++in_row == sitelark::LinkRow::size()) {
            rows.push_back(builder.finish());
            in_row = 0;
        }
    };
    for (std::size_t i = 0; i < input.size() && rows.size() < 64; ++i) {
        if (input[i] == '\x1f')
            finish_value();
        else if (input[i] == '\x1e' && i + 1 < input.size())
            value += input[++i];  // an escaped byte, 0x1E and 0x1F included
        else
            value += input[i];
    }
    finish_value();
    while (in_row != 0)
        finish_value();
    return rows;
}

/// A scratch folder for the exported files, removed at exit.
const std::filesystem::path& out_dir()
{
    struct Scratch {
        std::filesystem::path path;
        ~Scratch()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Scratch scratch = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "sitelark-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        return Scratch{pattern};
    }();
    return scratch.path;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto rows = rows_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::filesystem::path dir = out_dir();
    switch (data[0] % 4) {
    case 0:
        sitelark::export_csv(rows, (dir / "out.csv").string());
        break;
    case 1:
        sitelark::export_txt(rows, (dir / "out.txt").string());
        break;
    case 2: {
        sitelark::export_json(rows, (dir / "out.json").string());
        const std::string json = read_file(dir / "out.json");
        for (char c : json)
            if (static_cast<unsigned char>(c) > 0x7F)
                std::abort();
        const auto parsed = nlohmann::json::parse(json);  // throws (and so fails) when malformed
        if (!parsed.is_array() || parsed.size() != rows.size())
            std::abort();
        break;
    }
    default:
        if (sitelark::PDF_AVAILABLE)
            sitelark::export_pdf(rows, (dir / "out.pdf").string());
    }
    return 0;
}
