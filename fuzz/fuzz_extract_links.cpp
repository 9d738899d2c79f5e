// Link extraction on any page: no crash, and either links or the parser's refusal (HtmlError).

#include "urls/HtmlLinks.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    try {
        const auto links = sitelark::extract_links_from_html("https://fuzz.example/", html);
        for (const auto& link : links)
            if (link.link_type.empty())
                __builtin_trap();
    } catch (const sitelark::HtmlError&) {
        // A refused page is an expected outcome.
    }
    return 0;
}
