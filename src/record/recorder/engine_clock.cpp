/*
 * Builds clocks out of interchangeable functions, so that time can run at its real rate or faster
 * without the callers knowing. One set shortens the sleeps and speeds up both clocks together;
 * another shortens just the pauses that go through `pause`.
 */
#include "record/recorder/engine_clock.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace record {

namespace {

boost::asio::awaitable<void> timer_sleep(std::chrono::milliseconds length) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, length);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

std::int64_t wall_ms() {
  // The floor rounds towards the past, and a clock set before 1970 gives 0 instead of a negative
  // time.
  auto ms = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

boost::asio::awaitable<void> shortened_sleep(double factor, std::chrono::milliseconds length) {
  // With factor 60 a 30 s sleep lasts 500 ms; 30 ms would come to 0 and is raised to 1 ms.
  const auto scaled_ms = static_cast<std::int64_t>(static_cast<double>(length.count()) / factor);
  co_await timer_sleep(std::chrono::milliseconds(std::max<std::int64_t>(1, scaled_ms)));
}

}  // namespace

boost::asio::awaitable<void> EngineClock::pause(std::chrono::milliseconds length) const {
  if (pace) {
    co_await pace(length);
  } else {
    co_await sleep(length);
  }
}

EngineClock EngineClock::system() {
  return EngineClock{.now_ms = wall_ms, .mono = [] { return std::chrono::steady_clock::now(); }, .sleep = timer_sleep};
}

EngineClock EngineClock::scaled(double factor) {
  // Written as a negated comparison so that NaN falls back to the system's clocks too.
  if (!(factor > 1.0)) return system();
  const std::int64_t wall0 = wall_ms();
  const auto mono0 = std::chrono::steady_clock::now();
  // Both clocks count from the same monotonic start, so a later change of the system's wall clock
  // moves neither.
  auto fast_mono = [mono0, factor] {
    auto real = std::chrono::steady_clock::now() - mono0;
    return mono0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * factor);
  };
  auto fast_wall = [wall0, mono0, factor] {
    const double real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - mono0).count();
    return wall0 + static_cast<std::int64_t>(real_ms * factor);
  };
  auto fast_sleep = [factor](std::chrono::milliseconds length) { return shortened_sleep(factor, length); };
  return EngineClock{.now_ms = fast_wall, .mono = fast_mono, .sleep = fast_sleep};
}

EngineClock EngineClock::paced(double factor) {
  EngineClock clock = system();
  if (factor > 1.0) clock.pace = [factor](std::chrono::milliseconds length) { return shortened_sleep(factor, length); };
  return clock;
}

}  // namespace record
