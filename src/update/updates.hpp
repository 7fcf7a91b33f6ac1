#pragma once
// The update task and the state it shares with the update commands. The task asks the feed
// 30 s after start-up, then 6 hours after its last check or at once when woken, but never
// while an exam window is open or a recording runs; a newer version is downloaded, its
// signature checked, and the package held in memory until the student asks to install it.
//
// Everything the task needs of the world comes in `UpdateDeps`, so tests drive it with their
// own windows, recording flag, clock and installer.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "notify/notify_task.hpp"
#include "update/feed.hpp"
#include "update/install_gate.hpp"
#include "update/package_kind.hpp"
#include "update/update_records.hpp"

namespace core {
class Runtime;
}

namespace update {

inline constexpr std::chrono::seconds kFirstWait{30};
inline constexpr std::chrono::seconds kCheckEvery{21'600};
inline constexpr std::chrono::seconds kHeldBackWait{60};

inline constexpr std::string_view kNothingHeld = "There is no downloaded update to install.";

struct UpdateDeps {
  std::string current_version;
  // Makes an updater from the configuration, or says why none can be made.
  std::function<std::expected<std::shared_ptr<const Updater>, std::string>()> updater;
  // Blocking: installs a held update (the updater's install).
  std::function<std::expected<void, std::string>(const HeldUpdate&)> install;
  std::function<PackageKind()> kind;
  // The recording engine's recording flag; false without an engine.
  std::function<bool()> recording;
  // Whether a window "exam" exists; callable from any thread but the main thread's waits.
  std::function<bool()> exam_open;
  // The application data directory, none when it cannot be resolved.
  std::function<std::optional<std::filesystem::path>()> data_dir;
  // Blocking: sends "update:ready" with the payload to every window.
  std::function<std::expected<void, std::string>(const nlohmann::json&)> announce;
  std::shared_ptr<const core::Clock> clock;
};

// The program's own: this build's configuration and marker, the registry's windows, paths
// and recording engine, this system's clocks.
UpdateDeps program_update_deps();

class Updates : public std::enable_shared_from_this<Updates> {
 public:
  explicit Updates(UpdateDeps deps);

  // Starts the task on the runtime the first time; later calls do nothing. Answers whether
  // this call started it.
  bool start(core::Runtime& runtime);
  // The next wait of the task ends at once, and the check after it is forced.
  void wake() { wake_.wake(); }

  // The task's loop; runs until the program ends.
  boost::asio::awaitable<void> run();
  // One check of the feed, with its download when something new is offered.
  boost::asio::awaitable<void> check();

  // The answer of `update_status`. Blocking only for the stretch listing of the gate.
  UpdateInfo status() const;
  InstallGate install_gate() const;

  // `update_install_and_restart`: the install, then `relaunch` (the guarded relaunch).
  boost::asio::awaitable<std::expected<void, std::string>> install(
      std::function<std::expected<void, std::string>()> relaunch);

  std::shared_ptr<const HeldUpdate> held() const;
  DownloadProgress progress() const;

 private:
  bool held_back() const { return deps_.recording() || deps_.exam_open(); }
  boost::asio::awaitable<bool> held_back_now();
  void set_progress(DownloadProgress p);

  UpdateDeps deps_;
  notify::WakeSignal wake_;
  std::atomic<bool> started_{false};

  mutable std::mutex held_mutex_;
  std::shared_ptr<const HeldUpdate> held_;  // behind held_mutex_
  mutable std::mutex progress_mutex_;
  DownloadProgress progress_;  // behind progress_mutex_
};

// Set-up's start of the task (step 7): makes the program's one Updates and registers it,
// unless one is registered already, and starts it once, without a wake-up; nothing without a
// registered runtime.
void start_update_task();

}  // namespace update
