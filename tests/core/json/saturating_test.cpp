// Saturating arithmetic stops at the limits of the type in both directions.

#include "core/saturating.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

// All four limits are computed at compile time, so the expected values below follow the type
// widths without literals.
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr auto u32_max = std::numeric_limits<std::uint32_t>::max();

// Checked while compiling, so sat_add has to stay usable in constant expressions.
static_assert(core::sat_add<std::int64_t>(1, 2) == 3);

TEST(Saturating, Signed) {
  EXPECT_EQ(core::sat_add<std::int64_t>(i64_max, 1), i64_max);
  EXPECT_EQ(core::sat_add<std::int64_t>(i64_min, -1), i64_min);
  // The two limits add up to -1, which fits, so nothing is clamped.
  EXPECT_EQ(core::sat_add<std::int64_t>(i64_max, i64_min), -1);
  EXPECT_EQ(core::sat_sub<std::int64_t>(i64_min, 1), i64_min);
  EXPECT_EQ(core::sat_sub<std::int64_t>(i64_max, -1), i64_max);
  // 0 - min is 2^63, one more than the maximum.
  EXPECT_EQ(core::sat_sub<std::int64_t>(0, i64_min), i64_max);
  // max / 2 + 1 is 2^62; doubled it is 2^63, one too many.
  EXPECT_EQ(core::sat_mul<std::int64_t>(i64_max / 2 + 1, 2), i64_max);
  EXPECT_EQ(core::sat_mul<std::int64_t>(i64_min, -1), i64_max);
  EXPECT_EQ(core::sat_mul<std::int64_t>(i64_max, -2), i64_min);
  EXPECT_EQ(core::sat_mul<std::int64_t>(-3, 4), -12);
}

TEST(Saturating, Unsigned) {
  EXPECT_EQ(core::sat_add<std::uint64_t>(u64_max, 1), u64_max);
  EXPECT_EQ(core::sat_sub<std::uint64_t>(1, 2), 0u);
  EXPECT_EQ(core::sat_mul<std::uint64_t>(u64_max, 2), u64_max);
  EXPECT_EQ(core::sat_add<std::uint32_t>(u32_max, 1), u32_max);
  // 65536 * 65536 is 2^32, one above the maximum; plain 32-bit arithmetic would wrap it to 0.
  EXPECT_EQ(core::sat_mul<std::uint32_t>(65536, 65536), u32_max);
  EXPECT_EQ(core::sat_mul<std::uint32_t>(0, u32_max), 0u);
}

}  // namespace
