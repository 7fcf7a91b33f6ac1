#pragma once

// Text rules the browser side of sign-in shares with the browsers themselves: UTF-8 with
// replacement, Unicode white space, and application/x-www-form-urlencoded queries.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/utf8.hpp"

namespace net {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// The bytes as UTF-8, every invalid part replaced by U+FFFD.
using core::utf8_lossy;

// White space as Unicode defines it (the White_Space property), over valid UTF-8.
std::vector<std::string_view> split_unicode_space(std::string_view text);
std::string_view trim_unicode_space(std::string_view text);

// "&"-separated pairs (empty ones skipped), split at the first "="; "+" is a blank, "%XX"
// escapes are decoded (an invalid escape stays as it is), invalid UTF-8 becomes U+FFFD.
FormPairs form_decode(std::string_view query);

}  // namespace net
