#pragma once

#include <string_view>

namespace sitelark {

/// The name of the encoding that `label` stands for, as browsers read charset labels ("utf-8",
/// "windows-1252", "shift_jis", "utf-16le", "replacement", "x-user-defined", ...): ASCII white
/// space around the label is ignored and so is ASCII case. "" for any other label, such as
/// "utf-7" or "utf-32", which browsers do not decode. Thread-safe; throws nothing.
std::string_view encoding_for_label(std::string_view label) noexcept;

}  // namespace sitelark
