#pragma once

#include "catalogue/Broken.h"
#include "report/ReportData.h"

#include <optional>
#include <string>
#include <string_view>

namespace sitelark {

/// The statuses of `text` ("200-299,403,429": statuses and inclusive ranges of 100 to 999,
/// comma-separated), or nothing when it is not such a list.
std::optional<AcceptedStatuses> parse_accepted_statuses(std::string_view text);

/// The list as parse_accepted_statuses reads it ("403,500-503").
std::string to_string(const AcceptedStatuses& accepted);

/// Applies a check's accepted statuses to what was loaded for its report: a broken link
/// answered with one of them is no longer broken (not listed, not counted, not failing any
/// JUnit case), a re-check's changes are sorted again by that verdict, and the crawl's settings
/// name the list ("accept"). Nothing changes for an empty list.
void apply_accepted(ReportData& data, const AcceptedStatuses& accepted);

}  // namespace sitelark
