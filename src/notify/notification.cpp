#include "notify/notification.hpp"

#include <algorithm>
#include <cstdint>

namespace notify {

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The code point starting at `i` and its length; a malformed byte counts as one non-space.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  return {cp, n};
}

const std::string* string_at(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<RowTime> parse_time(std::string_view s) {
  using namespace std::chrono;
  int y, mo, d, h, mi, sec;
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
    return std::nullopt;
  // A leap second counts as the 59th second of its minute.
  if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok()) return std::nullopt;
  std::size_t i = 19;
  std::int64_t fraction_ns = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    std::int64_t scale = 100'000'000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      fraction_ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  if (i >= s.size()) return std::nullopt;
  minutes offset{0};
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    offset = hours{oh} + minutes{om};
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  auto at = sys_days{date} + hours{h} + minutes{mi} + seconds{std::min(sec, 59)} - offset;
  return RowTime{at} + nanoseconds{fraction_ns};
}

std::optional<RowTime> row_time(const Notification& n) {
  if (!n.created_at) return std::nullopt;
  return parse_time(*n.created_at);
}

std::string_view trim_white_space(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    auto [cp, n] = decode_at(s, 0);
    if (!is_white_space(cp)) break;
    s.remove_prefix(n);
  }
  for (;;) {
    if (s.empty()) return s;
    // Step back to the start of the last code point.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, n] = decode_at(s, start);
    if (start + n != s.size() || !is_white_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::optional<Notification> read_notification(const nlohmann::json& row) {
  if (!row.is_object()) return std::nullopt;
  const std::string* id = string_at(row, "_id");
  if (!id) return std::nullopt;
  Notification n;
  n.id = *id;
  if (const std::string* title = string_at(row, "title"); title && !trim_white_space(*title).empty()) n.title = *title;
  if (const std::string* text = string_at(row, "short")) {
    if (auto trimmed = trim_white_space(*text); !trimmed.empty()) n.short_text = std::string(trimmed);
  }
  if (const std::string* created = string_at(row, "createdAt")) n.created_at = *created;
  if (auto it = row.find("promotional"); it != row.end() && it->is_boolean()) n.promotional = it->get<bool>();
  return n;
}

std::vector<Notification> read_notifications(const nlohmann::json& answer) {
  std::vector<Notification> out;
  if (!answer.is_object()) return out;
  auto it = answer.find("result");
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& row : *it) {
    if (auto n = read_notification(row)) out.push_back(std::move(*n));
  }
  return out;
}

nlohmann::json page_form(const Notification& n) {
  return {{"createdAt", n.created_at ? nlohmann::json(*n.created_at) : nlohmann::json(nullptr)},
          {"id", n.id},
          {"short", n.short_text ? nlohmann::json(*n.short_text) : nlohmann::json(nullptr)},
          {"title", n.title}};
}

nlohmann::json page_form(const std::vector<Notification>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& n : list) out.push_back(page_form(n));
  return out;
}

}  // namespace notify
