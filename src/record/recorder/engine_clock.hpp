#pragma once
// The clocks and sleeps of the recording engine's tasks (heartbeat, supervision, retries,
// capture pump, restart waits). The program uses the system's; tests hand in one whose
// sleeps are short or whose time moves by hand, so that a 30 s beat or a 120 s retry is
// tested without waiting for it.
#include <chrono>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace record {

struct EngineClock {
  // The wall clock in Unix milliseconds, 0 before 1970.
  std::function<std::int64_t()> now_ms;
  // A monotonic clock for deadlines.
  std::function<std::chrono::steady_clock::time_point()> mono;
  // Suspends the calling task for the length (on the runtime's timer).
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  // The pauses that only pace the engine's own next attempt (a retry's back-off, the next
  // heartbeat, the next try of a finish) and bound nothing that runs outside it; none: `sleep`.
  // Window tests shorten these alone, so the real capture children keep the real time their
  // bounds give them.
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> pace;

  boost::asio::awaitable<void> pause(std::chrono::milliseconds length) const;

  static EngineClock system();
  // The system's clocks with every sleep divided by `factor` (at least 1 ms), and the wall
  // clock running that much faster from now on, so that the engine's bounds hold in the
  // faster time. For test builds.
  static EngineClock scaled(double factor);
  // The system's clocks with only the pauses divided by `factor` (at least 1 ms). For test builds.
  static EngineClock paced(double factor);
};

}  // namespace record
