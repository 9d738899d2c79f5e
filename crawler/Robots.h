#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitelark {

/// The product token that robots.txt groups are matched on.
inline constexpr std::string_view ROBOTS_PRODUCT_TOKEN = "Sitelark";
/// The most bytes of a robots.txt file that are read; the rest is ignored.
inline constexpr std::size_t MAX_ROBOTS_BYTES = std::size_t{500} << 10;
/// The longest Crawl-delay obeyed; a longer one counts as this.
inline constexpr std::chrono::milliseconds MAX_CRAWL_DELAY{60'000};

/// The rules of one robots.txt file for one crawler, as RFC 9309 reads them: the groups whose
/// user-agent lines name the crawler's product token (compared without case), merged, else the
/// groups of "*", else none. A path is allowed unless its longest matching rule is a Disallow;
/// of two matching rules of the same length the Allow wins. Patterns may hold "*" (any run of
/// characters) and end in "$" (the end of the path). A plain value type; thread-safe to read.
class RobotsRules {
public:
    struct Rule {
        bool allow = false;
        std::string pattern;  ///< normalized as paths are; "$" only at the end
    };

    /// Everything allowed: no file, or a file that could not be had (a 4xx answer).
    static RobotsRules allow_all();
    /// Nothing allowed: the server failed (5xx) or could not be reached.
    static RobotsRules disallow_all();

    /// Reads `text` (its first MAX_ROBOTS_BYTES, without a last line that they cut short) for
    /// the crawler named `product_token`. Lines that are no "key: value" of a known key are
    /// ignored, as are rules before the first user-agent line. Never throws but std::bad_alloc.
    static RobotsRules parse(std::string_view text,
                             std::string_view product_token = ROBOTS_PRODUCT_TOKEN);

    /// Whether `path` (a URL's path and query, "/" when empty) may be fetched; "/robots.txt"
    /// always may.
    bool allowed(std::string_view path) const;

    /// The matched groups' Crawl-delay, at most MAX_CRAWL_DELAY; nothing when none was given.
    std::optional<std::chrono::milliseconds> crawl_delay() const noexcept { return _crawl_delay; }

    const std::vector<Rule>& rules() const noexcept { return _rules; }

private:
    std::vector<Rule> _rules;
    std::optional<std::chrono::milliseconds> _crawl_delay;
};

/// `path` in the form robots.txt rules are compared in: percent-escapes of characters outside
/// the reserved set decoded, other escapes with upper-case digits, and bytes outside ASCII
/// percent-encoded.
std::string normalize_robots_path(std::string_view path);

/// Whether robots `pattern` (normalized) matches the start of `path` (normalized): "*" matches
/// any run of characters and a final "$" the end of the path. Linear in the sizes of both times
/// the number of "*"; never recursive.
bool robots_pattern_matches(std::string_view pattern, std::string_view path);

}  // namespace sitelark
