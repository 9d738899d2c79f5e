#pragma once

#include <cstddef>
#include <string_view>

namespace sitelark {

/// How deep `html` nests its elements, as a quick scan of its tags estimates it: start tags open
/// an element and end tags close one, leaving out void elements, elements whose end tag a parser
/// infers from the next sibling (p, li, td and the like), comments, declarations and the text of
/// script, style, textarea and title. Stops counting once `limit` is passed and returns a value
/// above it. Used to refuse pages too deep to parse before the parser spends its time, which
/// grows with the square of the depth. Never throws; thread-safe.
std::size_t estimated_nesting_depth(std::string_view html, std::size_t limit);

}  // namespace sitelark
