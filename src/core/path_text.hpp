#pragma once

// Paths as UTF-8 text. A path's native form is bytes on POSIX systems and UTF-16 on Windows.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// UTF-16 as UTF-8, each lone surrogate replaced by U+FFFD; `valid` (when given) tells whether
// there was none.
std::string utf16_lossy(std::u16string_view units, bool* valid = nullptr);

// A part that is no valid Unicode (broken UTF-8, a lone surrogate) becomes U+FFFD here ...
std::string path_utf8_lossy(const std::filesystem::path& path);
// ... and makes this one answer none.
std::optional<std::string> path_utf8(const std::filesystem::path& path);

}  // namespace core
