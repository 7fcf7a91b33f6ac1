#pragma once
// The one clock every feature's waits and time stamps run on: the monotonic clock for
// deadlines, the wall clock for time stamps, a sleep on the runtime's timer and a wait that a
// wake-up can cut short. The program hands the system's clock around; tests hand in one whose
// time moves by hand (tests/fakes/manual_clock.hpp), so that a 30 s beat or a 120 s retry is
// tested without waiting for it.
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace core {

class WakeSignal;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point mono_now() const;
  virtual std::chrono::system_clock::time_point wall_now() const;
  // Suspends the calling task for the length on the runtime's timer (none or less: until the
  // runtime's next turn). Holds nothing and cannot fail; cancellable when raced.
  virtual boost::asio::awaitable<void> sleep(std::chrono::nanoseconds length) const;
  // Sleeps the length or until `wake` rings, whichever is first; true when woken (the wake is
  // then taken). A wake kept from before ends it at once.
  virtual boost::asio::awaitable<bool> wait(std::chrono::nanoseconds length, WakeSignal& wake) const;

  // The wall clock in Unix milliseconds, 0 before 1970.
  std::int64_t unix_ms() const;
};

// This computer's clock, one shared instance.
std::shared_ptr<const Clock> system_clock();

// For test builds: this computer's clock running `factor` times faster from now on: every sleep
// is that much shorter (at least 1 ms) and both clocks move that much faster, so that bounds
// measured on it still hold. A factor of 1 or less: the system's clock.
std::shared_ptr<const Clock> scaled_clock(double factor);

}  // namespace core
