#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sitelark {

/// What every stored, logged or shown URL holds in place of a password.
inline constexpr std::string_view PASSWORD_MASK = "****";

/// Where the user information of a URL lies: `size` characters from `begin`, between the "//"
/// of the network location and the network location's last "@".
struct UserInfoSpan {
    std::size_t begin = 0;
    std::size_t size = 0;
};

/// The user information of `url`, found as the lenient split finds the network location (after
/// an optional scheme and "//", up to the first "/", "?" or "#"); nothing when the URL has no
/// network location or no "@" in it. Never throws. Thread-safe.
std::optional<UserInfoSpan> find_user_info(std::string_view url) noexcept;

/// `url` with the password in its user information (the text after the first ":") replaced by
/// PASSWORD_MASK. A URL without user information, with a user name alone or with an empty
/// password is returned unchanged; masking a masked URL changes nothing. Thread-safe; throws
/// nothing but std::bad_alloc.
std::string mask_password(std::string_view url);

/// `text` with the password of every URL in it masked as by mask_password, for messages that
/// may quote a URL: a URL's network location follows "://" and ends at "/", "?", "#", white
/// space, a quote or an angle bracket. Thread-safe; throws nothing but std::bad_alloc.
std::string mask_passwords_in_text(std::string_view text);

}  // namespace sitelark
