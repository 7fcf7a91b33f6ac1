#include "core/path_text.hpp"

#include <type_traits>

#include "core/utf8.hpp"

namespace core {

std::string utf16_lossy(std::u16string_view units, bool* valid) {
  std::size_t broken = 0;
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      const char32_t low = units[i + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) {
      ++broken;
      append_utf8(out, 0xFFFD);
      continue;
    }
    append_utf8(out, u);
  }
  if (valid) *valid = broken == 0;
  return out;
}

namespace {

// A path's native text: bytes on POSIX systems, UTF-16 on Windows. A template, so only the
// branch of this system's kind is compiled.
template <class Native>
std::optional<std::string> native_utf8(const Native& native, bool lossy) {
  if constexpr (std::is_same_v<typename Native::value_type, char>) {
    std::string text = utf8_lossy(native);
    if (!lossy && text != native) return std::nullopt;
    return text;
  } else {
    bool valid = false;
    std::string text = utf16_lossy(std::u16string(native.begin(), native.end()), &valid);
    if (!lossy && !valid) return std::nullopt;
    return text;
  }
}

}  // namespace

std::string path_utf8_lossy(const std::filesystem::path& path) { return *native_utf8(path.native(), true); }

std::optional<std::string> path_utf8(const std::filesystem::path& path) { return native_utf8(path.native(), false); }

}  // namespace core
