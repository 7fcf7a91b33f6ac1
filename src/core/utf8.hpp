#pragma once

#include <string>
#include <string_view>

namespace core {

// The bytes as UTF-8, each maximal invalid part replaced by one U+FFFD, as browsers decode.
std::string utf8_lossy(std::string_view bytes);

}  // namespace core
