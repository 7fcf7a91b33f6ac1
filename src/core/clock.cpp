/*
 * Provides the system's clock and a faster one behind the same interface. unix_ms and wait call
 * the virtual wall_now and sleep, so ScaledClock changes their results without overriding them.
 * Both factories hand out shared const instances.
 */
#include "core/clock.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/race.hpp"
#include "core/wake_signal.hpp"

namespace core {

namespace chr = std::chrono;

chr::steady_clock::time_point Clock::mono_now() const { return chr::steady_clock::now(); }

chr::system_clock::time_point Clock::wall_now() const { return chr::system_clock::now(); }

boost::asio::awaitable<void> Clock::sleep(chr::nanoseconds length) const {
  boost::asio::steady_timer timer(
      co_await boost::asio::this_coro::executor,
      chr::duration_cast<chr::steady_clock::duration>(std::max(length, chr::nanoseconds::zero())));
  // Takes the timer's error, which use_awaitable alone would throw as an exception.
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

boost::asio::awaitable<bool> Clock::wait(chr::nanoseconds length, WakeSignal& wake) const {
  using namespace boost::asio::experimental::awaitable_operators;
  if (wake.take()) co_return true;
  co_await core::race(wake.rung(), sleep(length));
  // The wake is asked again instead of the race's winner, so a ring that lands as the timer ends
  // still counts and is consumed.
  co_return wake.take();
}

std::int64_t Clock::unix_ms() const {
  const auto ms = chr::floor<chr::milliseconds>(wall_now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

std::shared_ptr<const Clock> system_clock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<Clock>();
  return clock;
}

namespace {

class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(double factor)
      : factor_(factor), mono0_(chr::steady_clock::now()), wall0_(chr::system_clock::now()) {}

  chr::steady_clock::time_point mono_now() const override {
    return mono0_ + chr::duration_cast<chr::steady_clock::duration>(real_since_start() * factor_);
  }
  chr::system_clock::time_point wall_now() const override {
    // The wall clock also advances by monotonic elapsed time, so later changes to the computer's
    // clock do not show in it.
    return wall0_ + chr::duration_cast<chr::system_clock::duration>(real_since_start() * factor_);
  }
  boost::asio::awaitable<void> sleep(chr::nanoseconds length) const override {
    // At factor 60, 30 s becomes 500 ms; 30 ms becomes 0.5 ms, which the cast cuts to 0 and the
    // line below raises to 1 ms.
    const auto shorter =
        chr::duration_cast<chr::milliseconds>(chr::duration<double, std::nano>(length.count() / factor_));
    co_await Clock::sleep(std::max(shorter, chr::milliseconds(1)));
  }

 private:
  chr::duration<double, std::nano> real_since_start() const { return chr::steady_clock::now() - mono0_; }

  double factor_;
  chr::steady_clock::time_point mono0_;
  chr::system_clock::time_point wall0_;
};

}  // namespace

std::shared_ptr<const Clock> scaled_clock(double factor) {
  // Written as a negation so that a NaN factor also gets the system's clock.
  if (!(factor > 1.0)) return system_clock();
  return std::make_shared<ScaledClock>(factor);
}

}  // namespace core
