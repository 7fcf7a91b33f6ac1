// Date-time texts of the services as Unix milliseconds.

#include "core/instant.hpp"

#include <gtest/gtest.h>

namespace exam {
namespace {

TEST(Instant, Forms) {
  const std::int64_t base = 1772877600000;  // 2026-03-07T10:00:00Z
  struct Case {
    const char* text;
    std::optional<std::int64_t> want;
  } cases[] = {
      {"2026-03-07T10:00:00Z", base},
      {"2026-03-07T10:00:00.000Z", base},
      {"2026-03-07T10:00:00.5Z", base + 500},
      {"2026-03-07T10:00:00.123999Z", base + 123},
      {"2026-03-07T11:30:00+01:30", base},
      {"2026-03-07T08:00:00-02:00", base},
      {"2026-03-07t10:00:00z", base},
      {"2026-03-07 10:00:00Z", base},
      {"1969-12-31T23:59:59.500Z", -500},
      {"1970-01-01T00:00:00Z", 0},
      {"2026-03-07T10:00Z", std::nullopt},
      {"2026-03-07T10:00:00", std::nullopt},
      {"2026-03-07", std::nullopt},
      {"2026-02-29T10:00:00Z", std::nullopt},
      {"2026-13-01T10:00:00Z", std::nullopt},
      {"2026-03-07T24:00:00Z", std::nullopt},
      {"2026-03-07T10:00:00.Z", std::nullopt},
      {"2026-03-07T10:00:00+0100", std::nullopt},
      {"2026-03-07T10:00:00Z ", std::nullopt},
      {"", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_instant_ms(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace exam
