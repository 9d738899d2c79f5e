#pragma once

#include "check/CheckOptions.h"
#include "check/FolderSite.h"

#include <optional>
#include <string>
#include <string_view>

namespace sitelark {

/// Reads what the seed URL stands for: the URLs of --urls-from and --sitemap (the first is the
/// seed), or a folder, served in `folder` and checked as the site it is published as. Says on
/// stderr why it cannot be read and returns false then. Main thread.
bool take_inputs(CheckOptions& o, std::optional<FolderSite>& folder);

/// Whether the check can start: the seed of a new crawl is one, and every report can be
/// written (found now, not after the whole crawl). Says why not on stderr. Main thread.
bool ready_to_check(const CheckOptions& o);

/// `url` with the login of --user ("NAME[:PASSWORD]") as its user information, in place of any
/// it has: the crawl then sends it to the seed's scheme, host and port alone and shows its
/// password masked, as it does for a password written in the seed. Any thread.
std::string with_login(std::string url, std::string_view user);

}  // namespace sitelark
