#pragma once
// Stand-ins for the subsystems the guards and the exam window ask, a fixture that registers
// them, and a way to run a task whose window work is posted to the main thread.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_windows.hpp"
#include "shell/app_menu.hpp"
#include "shell/guard_sources.hpp"

// The main loop's one call the tests need (the tests see no GTK headers; the program's
// library brings GLib in).
extern "C" int g_main_context_iteration(struct _GMainContext* context, int may_block);

namespace guard_fakes {

class Recorder : public shell::RecordingGuardSource {
 public:
  std::atomic<bool> started{false}, quitting_{false}, sweep{false}, busy{false}, waiting{false};
  std::atomic<std::size_t> open{0};
  std::atomic<int> waiting_asked{0}, quit_begun{0};

  bool recording_started() const override { return started; }
  bool quitting() const override { return quitting_; }
  bool sweep_running() const override { return sweep; }
  bool is_busy() override { return busy; }
  std::size_t open_stretch_count() override { return open; }
  bool recordings_waiting() override {
    ++waiting_asked;
    return waiting;
  }
  void begin_quit() override {
    ++quit_begun;
    quitting_ = true;
  }
  boost::asio::awaitable<bool> quit_held_up(bool) override { co_return is_busy() || open_stretch_count() > 0; }
  // Kept at once, with nothing failed, unless the test holds them: then it decides when they
  // are kept, and how (once).
  std::atomic<int> stretches_kept_asked{0};
  bool hold_stretches = false;
  std::promise<std::string> stretches_kept;
  std::future<std::string> keep_removed_stretches() override {
    ++stretches_kept_asked;
    if (hold_stretches) return stretches_kept.get_future();
    std::promise<std::string> at_once;
    at_once.set_value({});
    return at_once.get_future();
  }

  // Answers as a table's case says: its started, quitting, busy, open, sweep and waiting.
  template <typename Case>
  void answer_as(const Case& c) {
    started = c.started;
    quitting_ = c.quitting;
    busy = c.busy;
    open = c.open;
    sweep = c.sweep;
    waiting = c.waiting;
  }
};

class Uploads : public shell::UploadGuardSource {
 public:
  std::atomic<bool> running{false}, confirmed{false};
  std::vector<std::string> names;
  bool uploads_running() override { return running; }
  bool quit_confirmed() const override { return confirmed; }
  std::vector<std::string> running_names() override { return names; }
};

class ExamLog : public shell::ExamLogExitSource {
 public:
  std::atomic<int> marked{0}, closes{0};
  std::promise<void> written;  // the test decides when the mark is on disk
  std::future<void> close_on_exit() override {
    ++closes;
    return written.get_future();
  }
  void mark_window_wills_clean() override { ++marked; }
};

class Permissions : public shell::PermissionGateSource {
 public:
  std::mutex mutex;
  std::expected<std::vector<shell::PermissionItem>, std::string> answer = std::vector<shell::PermissionItem>{};
  std::expected<std::vector<shell::PermissionItem>, std::string> permission_items() override {
    std::lock_guard lock(mutex);
    return answer;
  }
};

// Runs the main loop's posted work on this thread (the main thread of the test program)
// until the future is ready.
template <typename T>
T pump_until(std::future<T>& f, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (f.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > end) {
      ADD_FAILURE() << "the task did not finish";
      break;
    }
    g_main_context_iteration(nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f.get();
}

class GuardTest : public testing::Test {
 protected:
  void SetUp() override {
    core::registry_detail::clear_for_tests();
    runtime.start();
  }
  void TearDown() override {
    runtime.stop();
    core::registry_detail::clear_for_tests();
  }

  // Registers a stand-in under the interface the shell asks.
  template <typename Interface, typename Fake>
  std::shared_ptr<Fake> install() {
    auto fake = std::make_shared<Fake>();
    core::register_object<Interface>(fake);
    return fake;
  }
  std::shared_ptr<Recorder> install_recorder() { return install<shell::RecordingGuardSource, Recorder>(); }
  std::shared_ptr<Uploads> install_uploads() { return install<shell::UploadGuardSource, Uploads>(); }

  // The application menu, so that kiosk mode has entries to switch.
  void install_menu() { ASSERT_TRUE(shell::build_app_menu(menus, config)); }

  // Runs a task on the runtime, doing its main-thread work here, and answers its result.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    auto f = runtime.spawn(std::move(task), boost::asio::use_future);
    return pump_until(f);
  }

  core::Runtime runtime;
  config::AppConfig config = config::build_app_config();
  fakes::FakeWindows windows;
  fakes::FakeMenus menus;
  fakes::FakeLifecycle lifecycle;
};

}  // namespace guard_fakes
