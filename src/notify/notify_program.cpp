// The program's wiring of the notification task: this system's clock, the shell's windows,
// the registry's Net and runtime, and the one notifier of the process.
#include <cstdlib>

#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "net/net.hpp"
#include "notify/notify_task.hpp"
#include "notify/toast_identity.hpp"
#include "platform/host.hpp"
#include "platform/windows.hpp"
#include "settings/settings_file.hpp"
#include "shell/exam_window.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace notify {

namespace {

class ShellWindows final : public NotifyWindows {
 public:
  boost::asio::awaitable<WindowFacts> facts() override {
    auto ask = [] {
      auto windows = core::find_object<platform::Windows>();
      WindowFacts f;
      if (!windows) return f;
      f.exam_open = windows->exists("exam");
      f.main_open = windows->exists("main");
      if (f.main_open) f.main_focused = platform::window_has_focus("main");
      return f;
    };
    co_return co_await shell::on_main(std::move(ask));
  }
  boost::asio::awaitable<std::expected<void, std::string>> tell_main(nlohmann::json payload) override {
    auto send = [payload = std::move(payload)]() -> std::expected<void, std::string> {
      auto windows = core::find_object<platform::Windows>();
      if (!windows) return std::unexpected(std::string("there are no windows"));
      return windows->emit("notify:new", payload, "main");
    };
    co_return co_await shell::on_main(std::move(send));
  }
};

std::mutex& recording_flag_mutex() {
  static std::mutex m;
  return m;
}
std::function<bool()>& recording_flag() {
  static std::function<bool()> f;
  return f;
}

}  // namespace

NotifyDeps program_notify_deps(std::function<bool()> recording) {
  NotifyDeps d;
  d.net = [] { return core::find_object<net::Net>(); };
  d.windows = std::make_shared<ShellWindows>();
  auto config = std::make_shared<config::AppConfig>(config::build_app_config());
  d.notifier = platform::make_desktop_notifier(*config);
  // Windows drops a toast for want of a shortcut; a Linux desktop names the sender by its
  // desktop entry. Each is looked for once, before the first notification.
  d.before_first_toast = [config] {
    auto env = [](const char* name) -> std::optional<std::string> {
      const char* v = std::getenv(name);
      if (!v) return std::nullopt;
      return std::string(v);
    };
    if (platform::host_platform() == "windows") toast_identity_check(*config, env, platform::program_path());
    if (platform::host_platform() == "linux") desktop_entry_check(*config, env);
  };
  d.settings_path = [] { return settings::settings_path(); };
  d.marks_path = [] { return notifications_path(); };
  d.recording = std::move(recording);
  d.clock = core::system_clock();
  return d;
}

namespace {

// The registered notifier, made and registered on first use while a runtime is registered;
// none without one. The registry keeps it past the program's exit: its wake-up belongs to the
// runtime's io_context, which is gone by the time static objects are.
std::shared_ptr<Notifier> registered_notifier() {
  static std::mutex m;  // one notifier is made however many ask at once
  std::lock_guard lock(m);
  if (auto notifier = core::find_object<Notifier>()) return notifier;
  if (!core::find_object<core::Runtime>()) return nullptr;
  // Read at every look: the recording engine is made after the task starts, and may not
  // exist at all (no data directory), which reads as not recording.
  auto recording = [] {
    std::function<bool()> flag;
    {
      std::lock_guard l(recording_flag_mutex());
      flag = recording_flag();
    }
    return flag ? flag() : shell::recording_started();
  };
  core::register_object(std::make_shared<Notifier>(program_notify_deps(recording)));
  return core::find_object<Notifier>();
}

}  // namespace

void start_notification_task(std::function<bool()> recording) {
  if (recording) {
    std::lock_guard l(recording_flag_mutex());
    recording_flag() = std::move(recording);
  }
  auto runtime = core::find_object<core::Runtime>();
  auto notifier = registered_notifier();
  if (!runtime || !notifier) {
    shell::log_line("notify", "the notification task could not start: the runtime is not running");
    return;
  }
  notifier->start(*runtime);
}

}  // namespace notify
