/*
 * Turns robots.txt text into a list of allow and disallow patterns for one crawler, then judges
 * paths against that list. Parsing collects the groups naming the crawler and the "*" groups side
 * by side and picks one set at the end, so the order of groups in the text doesn't matter.
 * Patterns and paths go through the same normalization, which lets the matcher compare them byte
 * by byte. Parsed rules are not changed by a check, which works on its own normalized copy of the
 * path.
 */
#include "crawler/Robots.h"

#include "text/Ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sitelark {
namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

// These characters mean the same escaped or plain, so normalization can decode them without
// changing which resource a path names.
bool is_unreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void append_escape(std::string& out, unsigned char b)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
}

/// The product token a user-agent line names: its leading run of letters, "_" and "-" ("*"
/// for the wildcard), so "Sitelark/1.0" names "Sitelark".
std::string_view agent_token(std::string_view value)
{
    if (value.starts_with('*'))
        return "*";
    std::size_t n = 0;
    while (n < value.size()) {
        const char c = value[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-'))
            break;
        ++n;
    }
    return value.substr(0, n);
}

// Reads the leading number and ignores what follows it, so "2.5s" gives 2500 ms. Text without a
// leading number, a negative value, "inf" and "nan" give nothing.
std::optional<std::chrono::milliseconds> parse_delay(std::string_view value)
{
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (error != std::errc() || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    // The cap comes before rounding because a huge value would not fit the integer: 1e300 seconds
    // becomes 60000 ms here.
    const double capped_ms =
        std::min(seconds * 1000.0, static_cast<double>(MAX_CRAWL_DELAY.count()));
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(capped_ms)));
}

/// The whole lines of `text` within MAX_ROBOTS_BYTES, without a UTF-8 byte order mark. A line
/// that the limit cuts is not read: "Disallow: /private" cut after its "/" would disallow
/// everything.
std::string_view readable_part(std::string_view text)
{
    if (text.size() > MAX_ROBOTS_BYTES) {
        const char next = text[MAX_ROBOTS_BYTES];
        text = text.substr(0, MAX_ROBOTS_BYTES);
        // When the first byte beyond the limit is a line end, the last line kept is whole and
        // stays.
        if (next != '\n' && next != '\r') {
            const std::size_t end = text.find_last_of("\r\n");
            text = text.substr(0, end == std::string_view::npos ? 0 : end + 1);
        }
    }
    // Left in place, the mark would become part of the first key, and an opening "User-agent" line
    // would not be recognized.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    return text;
}

}  // namespace

std::string normalize_robots_path(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto b = static_cast<unsigned char>(path[i]);
        // A "%" without two hex digits after it is no escape and is copied as it stands.
        if (b == '%' && i + 2 < path.size() && hex_digit_value(path[i + 1]) >= 0 &&
            hex_digit_value(path[i + 2]) >= 0) {
            const auto decoded = static_cast<unsigned char>(hex_digit_value(path[i + 1]) * 16 +
                                                            hex_digit_value(path[i + 2]));
            // "%7e" becomes "~", but "%2f" becomes "%2F" and not "/", so an escaped slash stays
            // distinct from a separator. Likewise "%2A" does not turn into a wildcard.
            if (is_unreserved(decoded))
                out.push_back(static_cast<char>(decoded));
            else
                append_escape(out, decoded);
            i += 2;
        } else if (b <= 0x20 || b >= 0x7F) {
            append_escape(out, b);
        } else {
            out.push_back(static_cast<char>(b));
        }
    }
    return out;
}

bool robots_pattern_matches(std::string_view pattern, std::string_view path)
{
    const bool anchored = pattern.ends_with('$');
    if (anchored)
        pattern.remove_suffix(1);
    // The pieces between stars match in order, each as early as it can: the first at the
    // start, and with an anchor the last at the end, after the others.
    std::size_t at = 0;
    bool first = true;
    while (true) {
        const std::size_t star = pattern.find('*');
        const std::string_view piece = pattern.substr(0, star);
        const bool last = star == std::string_view::npos;
        if (last && anchored) {
            if (first)
                return path.substr(at) == piece;
            // The size check keeps the last piece from reusing characters already matched: for
            // "/ab*ba$" and "/aba", "/ab" leaves one character, too few for "ba", although the
            // path ends with it.
            return path.size() - at >= piece.size() && path.ends_with(piece);
        }
        if (first) {
            if (!path.substr(at).starts_with(piece))
                return false;
            at += piece.size();
        } else {
            // Taking the earliest match leaves the most text for later pieces, so no backtracking
            // is needed. The empty piece after a trailing "*" is found at once.
            const std::size_t found = path.find(piece, at);
            if (found == std::string_view::npos)
                return false;
            at = found + piece.size();
        }
        if (last)
            return true;
        pattern.remove_prefix(star + 1);
        first = false;
    }
}

RobotsRules RobotsRules::allow_all()
{
    return {};
}

RobotsRules RobotsRules::disallow_all()
{
    RobotsRules rules;
    // Matches every path that starts with "/"; allowed() still lets "/robots.txt" through.
    rules._rules.push_back({false, "/"});
    return rules;
}

RobotsRules RobotsRules::parse(std::string_view text, std::string_view product_token)
{
    text = readable_part(text);
    struct Found {
        bool seen = false;
        std::vector<Rule> rules;
        std::optional<std::chrono::milliseconds> delay;
    };
    Found named;     // groups that name the product token
    Found wildcard;  // groups of "*"
    // The group being read: whom it applies to, and whether its rules have begun (a user-agent
    // line after a rule opens the next group).
    bool in_group = false;
    bool rules_begun = false;
    bool for_named = false;
    bool for_wildcard = false;

    while (!text.empty()) {
        // A CRLF pair yields an extra empty line, which is skipped for having no colon.
        const std::size_t end = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view key = trim(line.substr(0, colon));
        const std::string_view value = trim(line.substr(colon + 1));

        if (iequals_ascii(key, "user-agent")) {
            // User-agent lines in a row share one group, so the flags are reset only when a new
            // group opens.
            if (!in_group || rules_begun) {
                in_group = true;
                rules_begun = false;
                for_named = false;
                for_wildcard = false;
            }
            const std::string_view token = agent_token(value);
            if (token == "*") {
                for_wildcard = true;
                wildcard.seen = true;
            } else if (!token.empty() && iequals_ascii(token, product_token)) {
                for_named = true;
                // Set even if the group turns out to have no rules: an empty group for this
                // crawler still overrides those of "*".
                named.seen = true;
            }
            continue;
        }
        const bool allow = iequals_ascii(key, "allow");
        const bool disallow = iequals_ascii(key, "disallow");
        const bool delay = iequals_ascii(key, "crawl-delay");
        if (!allow && !disallow && !delay)
            continue;  // sitemap, unknown keys and garbage belong to no group
        if (!in_group)
            continue;
        rules_begun = true;
        // A group that lists both the product token and "*" adds its rules to both sets.
        for (Found* found : {for_named ? &named : nullptr, for_wildcard ? &wildcard : nullptr}) {
            if (!found)
                continue;
            if (delay) {
                // The first delay that can be read wins; an unreadable one leaves the place open
                // for a later line.
                if (!found->delay)
                    found->delay = parse_delay(value);
            } else if (!value.empty()) {
                // A "Disallow:" with no value adds no rule, so it forbids nothing.
                found->rules.push_back({allow, normalize_robots_path(value)});
            }
        }
    }

    Found& chosen = named.seen ? named : wildcard;
    RobotsRules rules;
    rules._rules = std::move(chosen.rules);
    rules._crawl_delay = chosen.delay;
    return rules;
}

bool RobotsRules::allowed(std::string_view path) const
{
    if (_rules.empty())
        return true;
    std::string target = normalize_robots_path(path.empty() ? std::string_view("/") : path);
    if (target == "/robots.txt")
        return true;
    const Rule* best = nullptr;
    for (const Rule& rule : _rules) {
        if (!robots_pattern_matches(rule.pattern, target))
            continue;
        // Length is that of the normalized pattern, with "*" and "$" counted. With "Disallow: /a"
        // and "Allow: /a/b", the path "/a/b/c" matches both and the longer Allow decides.
        if (!best || rule.pattern.size() > best->pattern.size() ||
            (rule.pattern.size() == best->pattern.size() && rule.allow && !best->allow))
            best = &rule;
    }
    return !best || best->allow;
}

}  // namespace sitelark
