#pragma once

// The clocks and the wait of the service client's renewals: the monotonic clock, the system
// clock and a pause on the runtime's timer. Net holds one; tests hand in their own so the
// renewal's time rules (the grace window, the retry slots) run without real waiting.

#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

namespace net {

class NetClock {
 public:
  virtual ~NetClock() = default;
  virtual std::chrono::steady_clock::time_point mono_now() const { return std::chrono::steady_clock::now(); }
  virtual std::chrono::system_clock::time_point wall_now() const { return std::chrono::system_clock::now(); }
  // Waits the duration on the runtime's timer; holds nothing and cannot fail.
  virtual boost::asio::awaitable<void> sleep(std::chrono::nanoseconds duration) const;
};

// This computer's clocks.
std::shared_ptr<const NetClock> system_net_clock();

}  // namespace net
