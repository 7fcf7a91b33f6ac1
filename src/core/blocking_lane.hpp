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
//   auto r = co_await lane.run(std::move(job), "app-1/q3");   // a JoinResult, as spawn_blocking's
//
// A job may carry a name (what it writes, for a person reading the log), which a wait that
// runs out names among what it left.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/runtime.hpp"

namespace core {

class BlockingLane {
 public:
  explicit BlockingLane(std::size_t width) : state_(std::make_shared<State>(width == 0 ? 1 : width)) {}

  template <typename F>
  requires std::invocable<F&&> &&
      (!std::is_void_v<std::invoke_result_t<F&&>>)&&std::move_constructible<std::invoke_result_t<F&&>> boost::asio::
          awaitable<JoinResult<std::invoke_result_t<F&&>>> run(F fn, std::string name = {}) {
    using Result = JoinResult<std::invoke_result_t<F&&>>;
    // The name travels behind a pointer: g++ 12 moves the initiation's arguments in a way that
    // breaks a short string's inline buffer.
    auto named = std::make_shared<std::string>(std::move(name));
    return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        [state = state_, named = std::move(named)](auto handler, F f) {
          auto ex = boost::asio::get_associated_executor(handler);
          auto work = boost::asio::make_work_guard(ex);
          Item item = [f = std::move(f), h = std::move(handler), work = std::move(work)]() mutable {
            Result result = attempt(f);
            auto to = work.get_executor();
            // Never resumed inline on the pool: the caller's own executor takes it.
            boost::asio::post(to, [h = std::move(h), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
            work.reset();
          };
          enqueue(state, std::move(item), *named, detail::blocking_state_of(ex));
        },
        boost::asio::use_awaitable, std::move(fn));
  }

  // How many of the lane's jobs are on the pool now, and how many wait; for tests.
  std::size_t running() const;
  std::size_t waiting() const;
  // The jobs asked for and not yet done, running ones included.
  std::size_t unfinished() const;
  // How many threads are blocked in wait_empty now; for tests, which let a job go only once
  // the wait has begun.
  std::size_t emptying_waits() const;

  // What a wait for the lane to empty found: the jobs not yet done (waiting or running) when the
  // wait began, and those still not done when it returned, with the names of those that have one
  // in the order they were asked for. With nothing at the start it returned at once, without
  // blocking.
  struct Drained {
    std::size_t at_start = 0;
    std::size_t left = 0;
    std::vector<std::string> left_names;
    bool operator==(const Drained&) const = default;
  };
  // Blocks the calling thread until none of the lane's jobs waits or runs, jobs asked for meanwhile
  // included, or until `deadline` on the monotonic clock. Never called from a job of the lane or
  // from a thread a job waits for: the process's final exit calls it on the main thread.
  Drained wait_empty(std::chrono::steady_clock::time_point deadline) const;

 private:
  using Item = std::move_only_function<void()>;
  struct Job {
    std::uint64_t number;  // in the order asked for
    Item run;
  };
  struct State {
    explicit State(std::size_t w) : width(w) {}
    const std::size_t width;
    mutable std::mutex mutex;
    std::size_t running = 0;          // pool jobs draining the queue
    std::size_t unfinished = 0;       // jobs asked for and not yet done, running ones included
    std::condition_variable emptied;  // told when `unfinished` comes to 0
    std::size_t emptying_waits = 0;   // threads blocked in wait_empty
    std::deque<Job> queue;
    std::uint64_t asked = 0;                     // jobs asked for so far: the next one's number
    std::map<std::uint64_t, std::string> names;  // of the unfinished jobs that have one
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

  static void enqueue(const std::shared_ptr<State>& state, Item item, std::string name,
                      const std::shared_ptr<detail::BlockingState>& pool);
  static void drain(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace core
