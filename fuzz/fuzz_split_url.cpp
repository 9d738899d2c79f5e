// The lenient URL split on any text: it never fails, and what it splits is found in the input.
// Masking passwords on any text: it never fails, and masking twice changes nothing more.

#include "urls/UrlRules.h"
#include "urls/UserInfo.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string masked = sitelark::mask_password(input);
    if (sitelark::mask_password(masked) != masked)
        std::abort();
    const std::string masked_text = sitelark::mask_passwords_in_text(input);
    if (sitelark::mask_passwords_in_text(masked_text) != masked_text)
        std::abort();
    const auto parts = sitelark::split_url(input);
    if (!parts)
        return 0;
    // Nothing is decoded or encoded: every part but the (lower-cased) scheme is a piece of the
    // input as written.
    for (const std::string* part : {&parts->netloc, &parts->path, &parts->query, &parts->fragment})
        if (input.find(*part) == std::string_view::npos)
            std::abort();
    if (parts->scheme.size() > input.size())
        std::abort();
    return 0;
}
