/*
 * Turns clock readings into rounded milliseconds, RFC 3339 text and Unix milliseconds. The text
 * goes through round_millis while the Unix count is floored, so the two can differ by a
 * millisecond for one instant.
 */
#include "core/time.hpp"

#include <fmt/format.h>

namespace core {

namespace chr = std::chrono;

chr::sys_time<chr::milliseconds> round_millis(chr::system_clock::time_point t) {
  // Work in nanoseconds so that clocks of any precision round the same way.
  const auto ns = chr::duration_cast<chr::nanoseconds>(t.time_since_epoch()).count();
  constexpr std::int64_t per_ms = 1'000'000;
  std::int64_t ms = ns / per_ms;  // truncates toward zero
  const std::int64_t rest = ns % per_ms;
  // 1,500,000 ns gives ms 1 and rest 500,000, so 2; -1,500,000 ns gives -1 and -500,000, so -2.
  if (rest >= per_ms / 2) {
    ++ms;
  } else if (rest <= -per_ms / 2) {
    --ms;
  }
  return chr::sys_time<chr::milliseconds>{chr::milliseconds{ms}};
}

std::string rfc3339_millis(chr::system_clock::time_point t) {
  const auto ms = round_millis(t);
  // Floor keeps the time of day non-negative before 1970: -1 ms falls on 1969-12-31 at
  // 23:59:59.999.
  const auto day = chr::floor<chr::days>(ms);
  const chr::year_month_day date{day};
  const chr::hh_mm_ss<chr::milliseconds> clock{ms - day};

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // A nonzero fraction has a nonzero digit, so the trimming stops before the string is empty.
  if (const auto frac = clock.subseconds().count(); frac != 0) {
    std::string digits = fmt::format("{:03}", frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

std::int64_t unix_millis(chr::system_clock::time_point t) {
  return chr::floor<chr::milliseconds>(t.time_since_epoch()).count();
}

std::int64_t unix_millis_now() { return unix_millis(chr::system_clock::now()); }

}  // namespace core
