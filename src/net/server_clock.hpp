#pragma once

// The service client's estimate of the organiser's services' clock, from the Date header of
// every answer: the services' time minus this computer's, in milliseconds. The last dated
// answer wins; there is no smoothing and no allowance for travel time, so the offset lies up
// to a second (plus the travel time) below the true one. Lock-free: written by whichever
// request gets an answer, read by anyone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/clock.hpp"
#include "net/http.hpp"

namespace net {

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") as milliseconds since the Unix epoch, or
// none when it does not read. Only the part after the first ", " is read: day, month name
// (exactly "Jan" … "Dec"), year and "h:m:s", split at runs of white space; what follows the
// time is not examined. Out-of-range fields (day 32, hour 25) are converted arithmetically.
std::optional<std::int64_t> parse_http_date_ms(std::string_view value);

class ServerClock {
 public:
  // This computer's time is `local`'s wall clock.
  explicit ServerClock(std::shared_ptr<const core::Clock> local = core::system_clock());

  // Measures the offset from an answer's headers; an answer without a readable Date header
  // changes nothing. Never fails.
  void note_date(const http::Headers& headers);
  void note_date_value(std::string_view value);

  std::int64_t offset_ms() const { return offset_.load(std::memory_order_acquire); }
  bool synced() const { return synced_.load(std::memory_order_acquire); }

 private:
  std::shared_ptr<const core::Clock> local_;
  std::atomic<std::int64_t> offset_{0};
  std::atomic<bool> synced_{false};
};

}  // namespace net
