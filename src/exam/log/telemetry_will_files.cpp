#include "exam/log/telemetry_will_files.hpp"

#include <string_view>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/json/json.hpp"

namespace exam {

namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// The entries of `folder` whose names `wanted` accepts, in listing order.
template <typename Wanted>
std::vector<fs::path> entries_named(const fs::path& folder, Wanted wanted) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (wanted(it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

// "will-<application>.json.<16 hexadecimal digits>.tmp", as core::write_file_atomic names them.
bool is_will_temporary(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  constexpr std::size_t kHex = 16;
  if (!name.starts_with("will-") || !name.ends_with(kTail) || name.size() < 5 + 5 + 1 + kHex + kTail.size())
    return false;
  const std::string_view stem = name.substr(0, name.size() - kTail.size() - kHex - 1);
  const std::string_view hex = name.substr(stem.size() + 1, kHex);
  return stem.ends_with(".json") && name[stem.size()] == '.' &&
         hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::vector<fs::path> will_files(const fs::path& folder) {
  return entries_named(folder, [](const std::string& name) {
    return name.starts_with("will-") && name.ends_with(".json") && valid_utf8(name);
  });
}

std::vector<fs::path> will_temporaries(const fs::path& folder) {
  return entries_named(folder, [](const std::string& name) { return is_will_temporary(name); });
}

std::expected<Will, std::string> read_will_file(const fs::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto will = core::json::from_text<Will>(*bytes);
  if (!will) return std::unexpected(will.error().text());
  return std::move(*will);
}

std::vector<ListedWill> list_wills(const fs::path& folder) {
  std::vector<ListedWill> out;
  for (auto& file : will_files(folder)) {
    auto will = read_will_file(file);
    out.push_back({std::move(file), std::move(will)});
  }
  return out;
}

}  // namespace exam
