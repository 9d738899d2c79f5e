/*
 * Decides by regular expression which URLs fall within a crawl. Both pattern lists are compiled
 * once at construction, and the const queries then only search them. The two answers are
 * independent: a URL may be both included and excluded, and the caller settles which wins.
 */
#include "crawler/UrlScope.h"

#include <re2/re2.h>

namespace sitelark {
namespace {

/// The most memory RE2 may use for one compiled pattern; a larger one is refused.
constexpr std::int64_t PATTERN_MEMORY = std::int64_t{8} << 20;

std::vector<std::unique_ptr<re2::RE2>> compile(const std::vector<std::string>& patterns,
                                               std::string_view kind)
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(PATTERN_MEMORY);
    std::vector<std::unique_ptr<re2::RE2>> compiled;
    compiled.reserve(patterns.size());
    for (const std::string& pattern : patterns) {
        auto re = std::make_unique<re2::RE2>(pattern, options);
        // RE2's constructor does not throw; a syntax error or a pattern over the memory limit
        // shows only here.
        if (!re->ok())
            throw PatternError("Invalid " + std::string(kind) + " pattern \"" + pattern +
                               "\": " + re->error());
        compiled.push_back(std::move(re));
    }
    return compiled;
}

bool any_matches(const std::vector<std::unique_ptr<re2::RE2>>& patterns, std::string_view url)
{
    for (const auto& re : patterns)
        if (RE2::PartialMatch(url, *re))
            return true;
    return false;
}

}  // namespace

// Defined here, like the destructor and moves, because deleting an RE2 needs its complete type,
// which the header only forward-declares.
UrlScope::UrlScope() = default;

UrlScope::UrlScope(const std::vector<std::string>& include, const std::vector<std::string>& exclude)
    : _include(compile(include, "include")),
      _exclude(compile(exclude, "exclude"))
{
}

UrlScope::~UrlScope() = default;
UrlScope::UrlScope(UrlScope&&) noexcept = default;
UrlScope& UrlScope::operator=(UrlScope&&) noexcept = default;

bool UrlScope::excluded(std::string_view normalized_url) const
{
    return any_matches(_exclude, normalized_url);
}

bool UrlScope::included(std::string_view normalized_url) const
{
    // An empty list matches nothing in any_matches, so without the first test a scope with no
    // include patterns would reject every URL.
    return _include.empty() || any_matches(_include, normalized_url);
}

}  // namespace sitelark
