#pragma once

// A share of the blocking pool for one kind of job: at most `width` of its jobs are on the
// pool at once, the rest wait their turn in the order they were asked for. A burst of slow
// writes of one kind (forty answers sent again at once on a disk whose every flush takes a
// quarter of a second) so leaves the rest of the pool to the others: the recorder's journal,
// another kind of write, a network helper.
//
// Every job is kept, as spawn_blocking_kept keeps it, while the runtime stops: a job waiting in
// the lane when its shutdown begins still runs (the lane's own pool job drains it), and one asked
// for after the pool took its last job runs on the caller's thread. Its caller may then never
// resume, but the job ran. The program's own end does not stop the runtime, though: the process
// ends with whatever the pool still holds. So the final exit waits for the lanes that hold the
// student's writes (wait_empty), within a bound, before the process may end.
//
//   core::BlockingLane lane(2);
//   auto job = [file, text] { return write(file, text); };
//   auto r = co_await lane.run(std::move(job));   // a JoinResult, as spawn_blocking's

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/runtime.hpp"

namespace core {

class BlockingLane {
 public:
  explicit BlockingLane(std::size_t width) : state_(std::make_shared<State>(width == 0 ? 1 : width)) {}

  template <typename F>
  requires std::invocable<F&&> &&(!std::is_void_v<std::invoke_result_t<F&&>>)&&std::move_constructible<
      std::invoke_result_t<F&&>> boost::asio::awaitable<JoinResult<std::invoke_result_t<F&&>>> run(F fn) {
    using Result = JoinResult<std::invoke_result_t<F&&>>;
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        [state = state_](auto handler, F f) {
          auto ex = boost::asio::get_associated_executor(handler);
          auto work = boost::asio::make_work_guard(ex);
          Item item = [f = std::move(f), h = std::move(handler), work = std::move(work)]() mutable {
            Result result = attempt(f);
            auto to = work.get_executor();
            // Never resumed inline on the pool: the caller's own executor takes it.
            boost::asio::post(to, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
            work.reset();
          };
          enqueue(state, std::move(item), detail::blocking_state_of(ex));
        },
        boost::asio::use_awaitable, std::move(fn));
  }

  // How many of the lane's jobs are on the pool now, and how many wait; for tests.
  std::size_t running() const;
  std::size_t waiting() const;
  // How many threads are blocked in wait_empty now; for tests, which let a job go only once
  // the wait has begun.
  std::size_t emptying_waits() const;

  // What a wait for the lane to empty found: the jobs not yet done (waiting or running) when the
  // wait began, and those still not done when it returned. With nothing at the start it returned
  // at once, without blocking.
  struct Drained {
    std::size_t at_start = 0;
    std::size_t left = 0;
    bool operator==(const Drained&) const = default;
  };
  // Blocks the calling thread until none of the lane's jobs waits or runs, jobs asked for meanwhile
  // included, or until `deadline` on the monotonic clock. Never called from a job of the lane or
  // from a thread a job waits for: the process's final exit calls it on the main thread.
  Drained wait_empty(std::chrono::steady_clock::time_point deadline) const;

 private:
  using Item = std::move_only_function<void()>;
  struct State {
    explicit State(std::size_t w) : width(w) {}
    const std::size_t width;
    mutable std::mutex mutex;
    std::size_t running = 0;          // pool jobs draining the queue
    std::size_t unfinished = 0;       // jobs asked for and not yet done, running ones included
    std::condition_variable emptied;  // told when `unfinished` comes to 0
    std::size_t emptying_waits = 0;   // threads blocked in wait_empty
    std::deque<Item> queue;
  };

  template <typename F>
  static JoinResult<std::invoke_result_t<F&&>> attempt(F& f) {
    try {
      return std::invoke(std::move(f));
    } catch (const std::exception& e) {
      return std::unexpected(detail::job_threw(e));
    } catch (...) {
      return std::unexpected(detail::job_threw_unknown());
    }
  }

  static void enqueue(const std::shared_ptr<State>& state, Item item,
                      const std::shared_ptr<detail::BlockingState>& pool);
  static void drain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace core
