#pragma once
// Keeping the display and the system awake while an exam is recorded. The request belongs to
// one small thread that the guard keeps alive: the thread asks when it starts, waits for as
// long as the guard exists, and gives the request up before it ends.
#include <functional>
#include <memory>
#include <optional>

#include "platform/keep_awake.hpp"

namespace record {

// While it exists, the keep-awake thread holds its request. Destroying it (on any thread)
// lets that thread give the request up and end; the destruction does not wait for it.
class KeepAwakeGuard {
 public:
  struct Line;  // what the guard and its thread share

  explicit KeepAwakeGuard(std::shared_ptr<Line> line);
  KeepAwakeGuard(KeepAwakeGuard&&) noexcept = default;
  KeepAwakeGuard& operator=(KeepAwakeGuard&& other) noexcept;
  KeepAwakeGuard(const KeepAwakeGuard&) = delete;
  KeepAwakeGuard& operator=(const KeepAwakeGuard&) = delete;
  ~KeepAwakeGuard();

 private:
  void cut() noexcept;
  std::shared_ptr<Line> line_;
};

// How the keep-awake thread is made; tests replace both.
struct KeepAwakeDeps {
  // Made on the keep-awake thread, which alone uses it.
  std::function<std::unique_ptr<platform::AwakeRequest>()> make_request = platform::make_awake_request;
  // Starts `body` on a new detached thread; false when no thread could be made.
  std::function<bool(std::function<void()> body)> start_thread;
};

// A guard whose thread has been created (it may not have run yet), or none when no thread
// could be made. Never waits for the thread.
std::optional<KeepAwakeGuard> keep_awake_start(KeepAwakeDeps deps = {});

}  // namespace record
