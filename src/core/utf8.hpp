#pragma once

#include <string>
#include <string_view>

namespace core {

// The bytes as UTF-8, each maximal invalid part replaced by one U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

// Appends the code point `c` as UTF-8 (one to four bytes); the caller passes a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace core
