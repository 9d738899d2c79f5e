#pragma once

#include "base/Error.h"

#include <istream>
#include <string>
#include <vector>

namespace sitelark {

/// A list of URLs that cannot be read.
class SeedsError : public Error {
public:
    using Error::Error;
};

/// The most URLs a list may give, and the longest line it may hold.
inline constexpr std::size_t MAX_LISTED_URLS = 1'000'000;
inline constexpr std::size_t MAX_LIST_LINE = 64 * 1024;

/// The URLs of a list (--urls-from): one a line, surrounding blanks trimmed, empty lines and
/// lines starting with "#" skipped. `name` names the list in errors. Throws SeedsError for a line
/// that is no http:// or https:// URL (naming the line), for a line longer than MAX_LIST_LINE,
/// more than MAX_LISTED_URLS URLs, and for a list that gives none.
std::vector<std::string> read_url_list(std::istream& in, const std::string& name);

/// The same for the file at `path`, or standard input for "-".
std::vector<std::string> read_url_list(const std::string& path);

}  // namespace sitelark
