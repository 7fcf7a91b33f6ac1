/*
 * Lets a coroutine sleep until another thread wakes it. wake() sets the kept flag and fires the
 * stored waiter, rung() stores that waiter or finishes at once, and take() clears the flag, all
 * under one mutex.
 */
#include "core/wake_signal.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace core {

void WakeSignal::wake() {
  std::unique_lock lock(mutex_);
  kept_ = true;
  auto waiter = std::exchange(waiter_, nullptr);
  // The waiter runs outside the lock; kept_ stays set for the woken task to take.
  lock.unlock();
  if (waiter) waiter({});
}

bool WakeSignal::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(kept_, false);
}

void WakeSignal::cancel_waiter(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  // The id stops a late cancellation from ending a newer wait.
  if (!waiter_ || waiter_id_ != id) return;
  auto waiter = std::exchange(waiter_, nullptr);
  lock.unlock();
  waiter(boost::asio::error::operation_aborted);
}

// The error code is dropped here, so take() is what tells a wake from a cancellation.
boost::asio::awaitable<void> WakeSignal::rung() {
  namespace asio = boost::asio;
  // The initiation captures nothing: what it needs comes in as arguments.
  auto token = asio::as_tuple(asio::use_awaitable);
  (void)co_await asio::async_initiate<decltype(token), void(boost::system::error_code)>(
      [](auto handler, WakeSignal* self) {
        // Slot and executor are read before the handler is moved into `complete`.
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        // Always resumed through the waiter's executor, never inline inside wake().
        std::move_only_function<void(boost::system::error_code)> complete =
            [h = std::move(handler), w = std::move(work)](boost::system::error_code ec) mutable {
              auto ex = w.get_executor();
              asio::post(ex, [h = std::move(h), ec, w = std::move(w)]() mutable {
                asio::get_associated_cancellation_slot(h).clear();
                std::move(h)(ec);
                w.reset();
              });
            };
        // Held until the slot is assigned, so no wake can fall between the check and the storing
        // of the waiter.
        std::unique_lock lock(self->mutex_);
        if (self->kept_) {
          lock.unlock();
          complete({});
          return;
        }
        const std::uint64_t id = ++self->waiter_id_;
        self->waiter_ = std::move(complete);
        if (slot.is_connected()) slot.assign([self, id](asio::cancellation_type) { self->cancel_waiter(id); });
      },
      token, this);
}

}  // namespace core
