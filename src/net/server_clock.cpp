#include "net/server_clock.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <vector>

namespace net {

namespace {

// Wide enough that no year or day of a header can overflow the arithmetic below.
__extension__ using i128 = __int128;

bool visible_or_tab(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  }
  return true;
}

std::optional<std::int64_t> integer(std::string_view s, bool allow_sign) {
  bool negative = false;
  if (allow_sign && !s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return negative ? -v : v;
}

// Days from 1970-01-01 to the given civil date, proleptic Gregorian, any year (H. Hinnant's
// algorithm); the month is 1-12, the day is added as it is.
i128 days_from_civil(i128 y, int m, i128 d) {
  y -= m <= 2;
  const i128 era = (y >= 0 ? y : y - 399) / 400;
  const i128 yoe = y - era * 400;
  const int mp = (m + 9) % 12;
  const i128 doy = (153 * mp + 2) / 5 + d - 1;
  const i128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::vector<std::string_view> pieces(std::string_view s, std::size_t most) {
  std::vector<std::string_view> out;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < s.size() && out.size() < most) {
    while (i < s.size() && space(s[i])) ++i;
    if (i == s.size()) break;
    std::size_t j = i;
    while (j < s.size() && !space(s[j])) ++j;
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::optional<std::int64_t> parse_http_date_ms(std::string_view value) {
  auto comma = value.find(", ");
  if (comma == std::string_view::npos) return std::nullopt;
  auto p = pieces(value.substr(comma + 2), 4);
  if (p.size() < 4) return std::nullopt;
  auto day = integer(p[0], true);
  static constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (p[1] == months[i]) month = i + 1;
  auto year = integer(p[2], true);
  if (!day || !month || !year) return std::nullopt;
  auto t = p[3];
  auto c1 = t.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  auto c2 = t.find(':', c1 + 1);
  if (c2 == std::string_view::npos) return std::nullopt;
  auto h = integer(t.substr(0, c1), false);
  auto m = integer(t.substr(c1 + 1, c2 - c1 - 1), false);
  auto s = integer(t.substr(c2 + 1), false);
  if (!h || !m || !s) return std::nullopt;
  i128 ms = days_from_civil(*year, month, *day) * 86'400'000;
  ms += (static_cast<i128>(*h) * 3600 + static_cast<i128>(*m) * 60 + *s) * 1000;
  if (ms > INT64_MAX || ms < INT64_MIN) return std::nullopt;
  return static_cast<std::int64_t>(ms);
}

ServerClock::ServerClock(std::shared_ptr<const core::Clock> local)
    : local_(local ? std::move(local) : core::system_clock()) {}

void ServerClock::note_date(const http::Headers& headers) {
  if (const std::string* v = http::find_header(headers, "Date")) note_date_value(*v);
}

void ServerClock::note_date_value(std::string_view value) {
  if (!visible_or_tab(value)) return;
  auto services = parse_http_date_ms(value);
  if (!services) return;
  // 0 before the epoch.
  const std::int64_t local = local_->unix_ms();
  i128 diff = static_cast<i128>(*services) - local;
  if (diff > INT64_MAX || diff < INT64_MIN) return;
  offset_.store(static_cast<std::int64_t>(diff), std::memory_order_release);
  synced_.store(true, std::memory_order_release);
}

}  // namespace net
