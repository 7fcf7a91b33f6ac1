#pragma once
// A wake-up that a waiting task hears across threads (the notification task's "look now").
#include <cstdint>
#include <functional>
#include <mutex>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace core {

// A one-permit wake-up: a wake given while nobody waits is kept and ends the next wait at
// once; several wakes before a wait count as one. Safe from any thread.
//
// The kept flag is the truth and only the waiter clears it, under the same lock as the wake
// sets it: a waiter checks it before it sleeps and takes it after it wakes, whatever ended
// its sleep, so a wake that races with a timer is never lost.
//
//   if (wake.take()) return woken;
//   co_await (wake.rung() || timer.async_wait(...));
//   return wake.take();
class WakeSignal {
 public:
  void wake();
  // Takes a kept wake: true when there was one.
  bool take();
  // Ends once a wake is kept (at once when one is), without taking it. Cancellable.
  boost::asio::awaitable<void> rung();

 private:
  void cancel_waiter(std::uint64_t id);

  std::mutex mutex_;
  bool kept_ = false;
  std::uint64_t waiter_id_ = 0;
  std::move_only_function<void(boost::system::error_code)> waiter_;  // the pending rung()
};

}  // namespace core
