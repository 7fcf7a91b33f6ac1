#pragma once
// A clock whose time moves only when the test says. Both clocks start at fixed points and
// move together.
//
// - A sleep passes at once and moves the time on by its length (what a task would find after
//   really sleeping), unless the test holds sleeps: then it ends once the test has moved the
//   time past its end.
// - A wait that a wake-up can cut short ends at the wake-up, or when the test ticks it over,
//   which moves the time on by the wait's length. A tick given before the wait is kept.
//
// Every sleep's and wait's length is noted, so a test reads the task's schedule.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"
#include "core/wake_signal.hpp"

namespace fakes {

class ManualClock final : public core::Clock {
 public:
  std::chrono::steady_clock::time_point mono_now() const override {
    std::lock_guard l(m_);
    return mono_;
  }
  std::chrono::system_clock::time_point wall_now() const override {
    std::lock_guard l(m_);
    return wall_;
  }

  boost::asio::awaitable<void> sleep(std::chrono::nanoseconds d) const override {
    std::function<boost::asio::awaitable<void>()> during;
    std::shared_ptr<Held> held;
    {
      std::lock_guard l(m_);
      sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
      during = during_sleep;
      if (hold_) {
        held = std::make_shared<Held>();
        held->end = mono_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
        held_.push_back(held);
      }
    }
    changed_.notify_all();
    if (held) {
      // Ends when the time passes its end, or when the sleep is raced and lost.
      struct Forget {
        const ManualClock* clock;
        std::shared_ptr<Held> held;
        ~Forget() {
          std::lock_guard l(clock->m_);
          std::erase(clock->held_, held);
        }
      } forget{this, held};
      co_await held->passed.rung();
      co_return;
    }
    advance(d);
    if (during) co_await during();
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }

  boost::asio::awaitable<bool> wait(std::chrono::nanoseconds length, core::WakeSignal& wake) const override {
    using namespace boost::asio::experimental::awaitable_operators;
    {
      std::lock_guard l(m_);
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(length));
    }
    changed_.notify_all();
    if (wake.take()) co_return true;
    if (!ticks_.take()) {
      co_await (wake.rung() || ticks_.rung());
      if (wake.take()) co_return true;
      ticks_.take();
    }
    advance(length);
    co_return false;
  }

  // Moves both clocks on; held sleeps whose end is now passed end.
  void advance(std::chrono::nanoseconds d) const {
    std::vector<std::shared_ptr<Held>> ended;
    {
      std::lock_guard l(m_);
      mono_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
      wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
      for (auto& h : held_)
        if (h->end <= mono_) ended.push_back(h);
    }
    for (auto& h : ended) h->passed.wake();
  }
  void set_wall_back(std::chrono::nanoseconds d) const {
    std::lock_guard l(m_);
    wall_ -= std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
  }
  void set_wall(std::chrono::system_clock::time_point t) const {
    std::lock_guard l(m_);
    wall_ = t;
  }
  // From now on a sleep waits for the test to move the time past its end.
  void hold_sleeps() {
    std::lock_guard l(m_);
    hold_ = true;
  }
  // Ends the wait under way (or the next one) as if its length had passed.
  void tick() { ticks_.wake(); }

  // Runs inside every sleep that passes at once, as if it happened meanwhile. Set before the
  // sleeps start.
  std::function<boost::asio::awaitable<void>()> during_sleep;

  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard l(m_);
    return sleeps_;
  }
  // Blocks until the task has begun its n-th wait; answers that wait's length.
  std::chrono::seconds nth_wait(std::size_t n) {
    std::unique_lock l(m_);
    if (!changed_.wait_for(l, std::chrono::seconds(10), [&] { return waits_.size() >= n; }))
      throw std::runtime_error("the task never waited");
    return waits_[n - 1];
  }
  // Blocks until a held sleep of this length is under way.
  void await_held_sleep(std::chrono::nanoseconds length) {
    const auto want = std::chrono::duration_cast<std::chrono::milliseconds>(length);
    std::unique_lock l(m_);
    auto under_way = [&] {
      return std::any_of(held_.begin(), held_.end(), [&](const auto& h) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(h->end - mono_) == want;
      });
    };
    if (!changed_.wait_for(l, std::chrono::seconds(10), under_way)) throw std::runtime_error("no such sleep began");
  }

 private:
  struct Held {
    std::chrono::steady_clock::time_point end;
    core::WakeSignal passed;
  };

  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  mutable std::chrono::steady_clock::time_point mono_{std::chrono::hours(1000)};
  mutable std::chrono::system_clock::time_point wall_{std::chrono::system_clock::now()};
  mutable std::vector<std::chrono::milliseconds> sleeps_;
  mutable std::vector<std::chrono::seconds> waits_;
  mutable std::vector<std::shared_ptr<Held>> held_;
  mutable core::WakeSignal ticks_;
  bool hold_ = false;
};

}  // namespace fakes
