/*
 * Runs a lane's jobs through at most `width` drain loops, which take jobs from the front of one
 * shared queue until it is empty. enqueue records a job and starts a drain when a slot is free;
 * drain gives the slot back. The counters, names and queue change under the state's mutex, while
 * the jobs themselves run outside it.
 */
#include "core/blocking_lane.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace core {

std::size_t BlockingLane::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::size_t BlockingLane::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

std::size_t BlockingLane::unfinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->unfinished;
}

std::size_t BlockingLane::emptying_waits() const {
  std::lock_guard lock(state_->mutex);
  return state_->emptying_waits;
}

BlockingLane::Drained BlockingLane::wait_empty(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  Drained drained{state_->unfinished, state_->unfinished};
  if (drained.at_start == 0) return drained;
  ++state_->emptying_waits;
  state_->emptied.wait_until(lock, deadline, [&] { return state_->unfinished == 0; });
  --state_->emptying_waits;
  drained.left = state_->unfinished;
  for (const auto& [number, name] : state_->names) drained.left_names.push_back(name);
  return drained;
}

void BlockingLane::enqueue(const std::shared_ptr<State>& state, Item item, std::string name,
                           const std::shared_ptr<detail::BlockingState>& pool) {
  {
    std::lock_guard lock(state->mutex);
    const std::uint64_t number = state->asked++;
    if (!name.empty()) state->names.emplace(number, std::move(name));
    state->queue.push_back(Job{number, std::move(item)});
    ++state->unfinished;
    if (state->running >= state->width) return;  // a drain under way takes it in turn
    // The slot is taken under the same lock as the check, so simultaneous callers cannot pass the
    // width: with width 2 and two drains running, a third job is just queued.
    ++state->running;
  }
  if (!pool) {
    drain(state);  // no pool to go to: the job is the student's, so it runs here
    return;
  }
  // The drain is a kept job of its own: its handler has nothing to resume.
  static boost::asio::io_context nowhere;
  auto ignore = boost::asio::bind_executor(nowhere.get_executor(), [](JoinResult<void>) {});
  detail::submit_blocking(
      pool, [state] { drain(state); }, std::move(ignore), detail::AtShutdown::keep);
}

void BlockingLane::drain(const std::shared_ptr<State>& state) {
  for (;;) {
    Job next;
    {
      std::lock_guard lock(state->mutex);
      // The empty check and giving up the slot share one lock, so a job queued meanwhile is either
      // seen here or finds the slot free.
      if (state->queue.empty()) {
        --state->running;
        return;
      }
      next = std::move(state->queue.front());
      state->queue.pop_front();
    }
    next.run();
    // Declared after `next`, this lock is released before the job's captures are destroyed.
    std::lock_guard lock(state->mutex);
    state->names.erase(next.number);
    if (--state->unfinished == 0) state->emptied.notify_all();
  }
}

}  // namespace core
