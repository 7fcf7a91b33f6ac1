#include "docs/saved_files.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "platform/paths.hpp"

namespace docs {

namespace {

constexpr std::size_t kMaxBase = 110;
constexpr std::size_t kMaxExtension = 6;
constexpr int kMaxForms = 999;
// File systems hold at most 255 bytes in one name; a base name of 110 characters of a
// non-Latin script is longer than that in UTF-8.
constexpr std::size_t kMaxNameBytes = 255;

// One decoded character and the bytes it came from. A byte that starts no valid sequence
// stands for itself.
struct Char {
  char32_t code;
  std::string_view bytes;
};

std::vector<Char> decode(std::string_view s) {
  std::vector<Char> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t code = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 2) ok = false;
      code = (code << 6) | (c & 0x3F);
    }
    if (!ok) {
      n = 1;
      code = 0xFFFD;
    }
    out.push_back({code, s.substr(i, n)});
    i += n;
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool replaced(char32_t c) {
  if (c <= 31 || (c >= 127 && c <= 159)) return true;
  return c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|';
}

void trim_spaces(std::vector<Char>& v) {
  std::size_t start = 0;
  while (start < v.size() && is_space(v[start].code)) ++start;
  v.erase(v.begin(), v.begin() + std::ptrdiff_t(start));
  while (!v.empty() && is_space(v.back().code)) v.pop_back();
}

std::string join(const std::vector<Char>& v) {
  std::string out;
  for (const auto& c : v) out += c.code == '_' && c.bytes != "_" ? std::string_view("_") : c.bytes;
  return out;
}

// The longest start of the text that has at most `limit` bytes and ends on a character's
// boundary, with white space at its end removed.
std::string cut_to_bytes(std::string_view text, std::size_t limit) {
  std::vector<Char> chars = decode(text);
  std::size_t used = 0, keep = 0;
  while (keep < chars.size() && used + chars[keep].bytes.size() <= limit) used += chars[keep++].bytes.size();
  chars.resize(keep);
  while (!chars.empty() && is_space(chars.back().code)) chars.pop_back();
  return join(chars);
}

// What went wrong saving, for the log: the system's description and its number.
Failure not_saved(std::string_view what, const std::error_code& ec) {
  return Failure(kCouldNotSave, std::string(what) + ": " + ec.message() + " (os error " + std::to_string(ec.value()) + ")");
}

bool is_device_name(std::string_view base) {
  std::string up;
  for (char c : base) up += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL") return true;
  return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '1' && up[3] <= '9';
}

}  // namespace

bool is_blank(std::string_view text) {
  for (const auto& c : decode(text))
    if (!is_space(c.code)) return false;
  return true;
}

std::pair<std::string, std::string> split_extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtension)
    return {std::string(name), std::string()};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string safe_file_name(std::string_view name) {
  std::vector<Char> chars = decode(name);
  for (auto& c : chars)
    if (replaced(c.code)) c = {'_', {}};
  trim_spaces(chars);
  while (!chars.empty() && chars.back().code == '.') chars.pop_back();
  trim_spaces(chars);
  if (chars.empty()) return "document";

  auto [base_text, extension] = split_extension(join(chars));
  std::vector<Char> base = decode(base_text);
  if (base.size() > kMaxBase) {
    base.resize(kMaxBase);
    while (!base.empty() && is_space(base.back().code)) base.pop_back();
    if (base.empty()) base = decode("document");
  }
  std::string out = join(base);
  if (is_device_name(out)) out += "_";
  if (out.size() + extension.size() > kMaxNameBytes) {
    out = cut_to_bytes(out, kMaxNameBytes - extension.size());
    if (out.empty()) out = "document";
  }
  return out + extension;
}

Result<std::filesystem::path> save_download(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(not_saved("the download folder could not be made", ec));
  auto [base, extension] = split_extension(name);
  for (int n = 1; n <= kMaxForms; ++n) {
    std::string number = n == 1 ? std::string() : " (" + std::to_string(n) + ")";
    std::string stem = base;
    // A numbered form of a name that is already as long as a name can be gives way at its base.
    if (stem.size() + number.size() + extension.size() > kMaxNameBytes)
      stem = cut_to_bytes(stem, kMaxNameBytes - std::min(kMaxNameBytes, number.size() + extension.size()));
    std::string candidate = n == 1 && stem == base ? std::string(name) : stem + number + extension;
    std::filesystem::path path = folder / std::filesystem::path(std::u8string(candidate.begin(), candidate.end()));
    // Created only when no file of that name exists, so two saves never share a file.
    auto file = platform::files::File::open(path, platform::files::Mode::create_new);
    if (!file) {
      if (platform::files::is_taken(file.error())) continue;
      return std::unexpected(not_saved("no new file could be made in the download folder", file.error()));
    }
    auto written = file->write_all(bytes);
    auto closed = file->close();
    if (!written || !closed) {
      // A half-written file would look like the document to the student: it goes. The name
      // was created by this call, so nothing of theirs is removed.
      std::filesystem::remove(path, ec);
      return std::unexpected(not_saved("the file could not be written", written ? closed.error() : written.error()));
    }
    return path;
  }
  return std::unexpected(Failure(std::string(kTooManyCopies)));
}

std::expected<std::filesystem::path, std::string> download_folder(const platform::PathResolver& paths) {
  if (auto downloads = paths.downloads_dir()) return std::move(*downloads);
  if (auto data = paths.data_dir()) return std::move(*data);
  return std::unexpected(std::string(kNowhereToSave));
}

}  // namespace docs
