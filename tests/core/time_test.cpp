/*
 * Checks the UTC text and the millisecond counts made from system_clock points. The text cases
 * come from a table of fixed instants, each a day plus an offset, so their results don't depend on
 * when the test runs; the live clock is read at the end of the second test.
 */
#include "core/time.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace chr = std::chrono;
using namespace std::chrono_literals;

// Adds in nanoseconds, then cuts to the clock's own tick. With microsecond ticks 123'499'999ns
// becomes 123.499 ms, still under the half, so the rounding cases keep their meaning.
chr::system_clock::time_point at(chr::sys_days day, chr::nanoseconds since_midnight) {
  return chr::system_clock::time_point{
      chr::duration_cast<chr::system_clock::duration>(day.time_since_epoch() + since_midnight)};
}

constexpr auto day = chr::sys_days{chr::year{2024} / 3 / 5};
constexpr chr::nanoseconds hms = 7h + 8min + 45s;

struct Case {
  const char* name;
  chr::system_clock::time_point t;
  const char* want;
};

TEST(Rfc3339Millis, FormatsAndRounds) {
  // Rounding comes before trailing zeros are dropped: 45.9995 s becomes 46.000 and prints as 46,
  // while the inner zeros of 45.005 stay.
  const Case cases[] = {
      {"whole second has no fraction", at(day, hms), "2024-03-05T07:08:45Z"},
      {"100 ms keeps one digit", at(day, hms + 100ms), "2024-03-05T07:08:45.1Z"},
      {"120 ms keeps two digits", at(day, hms + 120ms), "2024-03-05T07:08:45.12Z"},
      {"123 ms keeps three digits", at(day, hms + 123ms), "2024-03-05T07:08:45.123Z"},
      {"leading zeros of the fraction stay", at(day, hms + 5ms), "2024-03-05T07:08:45.005Z"},
      {"just under half a millisecond rounds down", at(day, hms + 123'499'999ns), "2024-03-05T07:08:45.123Z"},
      {"half a millisecond rounds up", at(day, hms + 123'500'000ns), "2024-03-05T07:08:45.124Z"},
      {"rounding up can drop the fraction", at(day, hms + 999'500'000ns), "2024-03-05T07:08:46Z"},
      {"rounding up can cross midnight", at(day, 23h + 59min + 59s + 999'600'000ns), "2024-03-06T00:00:00Z"},
      {"single-digit fields are padded", at(chr::sys_days{chr::year{2001} / 1 / 2}, 3h + 4min + 5s),
       "2001-01-02T03:04:05Z"},
      {"the epoch", chr::system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {"before the epoch a half rounds away from zero", chr::system_clock::time_point{} - 500us,
       "1969-12-31T23:59:59.999Z"},
      {"before the epoch under a half rounds toward zero", chr::system_clock::time_point{} - 400us,
       "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::rfc3339_millis(c.t), c.want) << c.name;
  }
}

TEST(UnixMillis, CountsFromTheEpoch) {
  // A day is 86'400'000 ms, and 1.5 ms more gives 86'400'001: the count drops the part millisecond
  // that the text form would round up.
  EXPECT_EQ(core::unix_millis(at(chr::sys_days{chr::year{1970} / 1 / 2}, 1500us)), 86'400'001);
  const auto before = core::unix_millis(chr::system_clock::now());
  const auto now = core::unix_millis_now();
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);
}

}  // namespace
