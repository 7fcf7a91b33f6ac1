#include "record/keep_awake.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace record {

struct KeepAwakeGuard::Line {
  std::mutex mutex;
  std::condition_variable changed;
  bool cut = false;

  void wait_until_cut() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return cut; });
  }
};

KeepAwakeGuard::KeepAwakeGuard(std::shared_ptr<Line> line) : line_(std::move(line)) {}

KeepAwakeGuard& KeepAwakeGuard::operator=(KeepAwakeGuard&& other) noexcept {
  if (this != &other) {
    cut();
    line_ = std::move(other.line_);
  }
  return *this;
}

KeepAwakeGuard::~KeepAwakeGuard() { cut(); }

void KeepAwakeGuard::cut() noexcept {
  if (!line_) return;
  {
    std::lock_guard lock(line_->mutex);
    line_->cut = true;
  }
  line_->changed.notify_all();
  line_.reset();
}

namespace {

// Gives the request up however the thread's body ends.
struct ReleaseOnExit {
  platform::AwakeRequest& request;
  ~ReleaseOnExit() { request.release(); }
};

void keep_awake_thread(const std::shared_ptr<KeepAwakeGuard::Line>& line,
                       const std::function<std::unique_ptr<platform::AwakeRequest>()>& make_request) {
  try {
    platform::name_current_thread(platform::keep_awake_thread_name);
    auto request = make_request ? make_request() : nullptr;
    if (!request) {
      line->wait_until_cut();
      return;
    }
    ReleaseOnExit release{*request};
    if (auto held = request->hold(); !held)
      std::fputs(fmt::format("[power] {} failed; the display may sleep during this exam\n", held.error()).c_str(),
                 stderr);
    line->wait_until_cut();
  } catch (...) {
    // A thread of its own has nobody to report to; the guard's holder sees no difference.
  }
}

bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

std::optional<KeepAwakeGuard> keep_awake_start(KeepAwakeDeps deps) {
  auto line = std::make_shared<KeepAwakeGuard::Line>();
  auto start = deps.start_thread ? std::move(deps.start_thread) : start_detached;
  bool started = start([line, make = std::move(deps.make_request)] { keep_awake_thread(line, make); });
  if (!started) return std::nullopt;
  return KeepAwakeGuard(std::move(line));
}

}  // namespace record
