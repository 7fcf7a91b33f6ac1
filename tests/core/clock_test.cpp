/*
 * Checks that a clock's unix_ms() follows its own wall_now(), counts milliseconds from the epoch
 * and gives zero for earlier times, and that the real system clock gives a present-day count.
 */
#include "core/clock.hpp"

#include <chrono>

#include <gtest/gtest.h>

namespace {

namespace chr = std::chrono;

// The system's clock with its wall clock stopped where the test puts it.
class WallAt final : public core::Clock {
 public:
  explicit WallAt(chr::system_clock::time_point t) : t_(t) {}
  chr::system_clock::time_point wall_now() const override { return t_; }

 private:
  chr::system_clock::time_point t_;
};

TEST(NowUnixMs, BeforeNineteenSeventyIsZero) {
  EXPECT_EQ(WallAt(chr::system_clock::time_point(chr::seconds(-5))).unix_ms(), 0);
  EXPECT_EQ(WallAt(chr::system_clock::time_point(chr::microseconds(-1))).unix_ms(), 0);
  // 1,500,999 microseconds are 1,500.999 milliseconds; the fraction is cut, so 1,500 and not
  // 1,501.
  EXPECT_EQ(WallAt(chr::system_clock::time_point(chr::microseconds(1'500'999))).unix_ms(), 1'500);
  EXPECT_GT(core::system_clock()->unix_ms(), 1'600'000'000'000);
}

}  // namespace
