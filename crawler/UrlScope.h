#pragma once

#include "base/Error.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace sitelark {

/// A pattern that RE2 refuses; the message names the pattern and says why.
class PatternError : public Error {
public:
    using Error::Error;
};

/// The include and exclude patterns of a crawl (RE2 syntax, searched anywhere in the normalized
/// URL unless anchored). RE2 matches in time linear in the URL, so no pattern or URL can hold
/// a worker. Immutable once built; thread-safe to use.
class UrlScope {
public:
    /// No patterns: every URL included, none excluded.
    UrlScope();
    /// Compiles the patterns; throws PatternError for the first one that does not compile,
    /// e.g. `Invalid exclude pattern "(": missing ): (`.
    UrlScope(const std::vector<std::string>& include, const std::vector<std::string>& exclude);
    ~UrlScope();
    UrlScope(UrlScope&&) noexcept;
    UrlScope& operator=(UrlScope&&) noexcept;

    /// Whether an exclude pattern matches `normalized_url`.
    bool excluded(std::string_view normalized_url) const;
    /// Whether `normalized_url` matches an include pattern, or there are none.
    bool included(std::string_view normalized_url) const;

private:
    std::vector<std::unique_ptr<re2::RE2>> _include;
    std::vector<std::unique_ptr<re2::RE2>> _exclude;
};

}  // namespace sitelark
