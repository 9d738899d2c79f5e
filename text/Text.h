#pragma once

#include <string>
#include <string_view>

namespace sitelark {

/// Unicode full lower-case mapping of UTF-8 text (ASCII fast path). Invalid bytes pass through
/// unchanged. Thread-safe.
std::string fold_lower(std::string_view utf8);

/// The text without leading and trailing Unicode white space (the White_Space property, the
/// no-break space included). Thread-safe.
std::string_view trim_unicode_space(std::string_view utf8);

}  // namespace sitelark
