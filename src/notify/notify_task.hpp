#pragma once

// The notification task: every 60 s it reads the student's notification list from the
// portal of the olympiad entered, tells new rows from old ones by the student's marks, and
// raises a desktop notification for each new row, or leaves the drawing to the desk when
// the main window is in front, or holds the rows back while an exam window is open and
// raises them (as one summary) once the exam and its recording are over.
//
// Everything it needs of the world (windows, toasts, clocks, paths, the recording flag) comes
// in `NotifyDeps`, so tests drive it with fakes and a clock of their own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/wake_signal.hpp"
#include "notify/marks.hpp"
#include "notify/notification.hpp"
#include "notify/notify_rules.hpp"
#include "notify/student_key.hpp"
#include "platform/desktop_notifications.hpp"

namespace core {
class Runtime;
}
namespace net {
class Net;
}

namespace notify {

using core::WakeSignal;

struct WindowFacts {
  bool exam_open = false;
  bool main_open = false;
  std::optional<bool> main_focused;  // none when the system did not say
};

// What the task asks of the windows; on the main thread in the program.
class NotifyWindows {
 public:
  virtual ~NotifyWindows() = default;
  virtual boost::asio::awaitable<WindowFacts> facts() = 0;
  // Sends "notify:new" with the payload to the window "main".
  virtual boost::asio::awaitable<std::expected<void, std::string>> tell_main(nlohmann::json payload) = 0;
};

struct NotifyDeps {
  std::function<std::shared_ptr<net::Net>()> net;  // the registered service client, or none
  std::shared_ptr<NotifyWindows> windows;
  std::shared_ptr<platform::DesktopNotifier> notifier;
  std::function<void()> before_first_toast;  // runs once, right before the first toast
  std::function<std::optional<std::filesystem::path>()> settings_path;
  std::function<std::optional<std::filesystem::path>()> marks_path;
  std::function<bool()> recording;  // the recording engine's recording flag
  std::shared_ptr<const core::Clock> clock;
};

// The program's own: the registry's Net and windows, this system's notifier and clock, the
// settings and marks files of this computer; no recording flag unless one is given.
NotifyDeps program_notify_deps(std::function<bool()> recording = {});

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  explicit Notifier(NotifyDeps deps);

  // Starts the task on the runtime the first time; later calls do nothing. Answers whether
  // this call started it.
  bool start(core::Runtime& runtime);
  // The next wait ends at once and the look after it asks the server.
  void wake() { wake_.wake(); }

  // The task's loop; runs until the program ends.
  boost::asio::awaitable<void> run();
  // One look; answers whether it asked the server for the list.
  boost::asio::awaitable<bool> poll_notifications(bool fetch);

  std::vector<Notification> held() const;

 private:
  enum class Eligibility { allowed, not_allowed, session_changed };

  boost::asio::awaitable<Route> toast_route();
  boost::asio::awaitable<Eligibility> promotional_eligibility(net::Net& net, const std::string& account,
                                                              bool has_promotional);
  bool promotions_allowed(const std::string& account) const;
  boost::asio::awaitable<void> raise_toast(platform::DesktopNotice notice, std::string label);
  boost::asio::awaitable<void> tell_desk(const std::vector<Notification>& rows, Route route);
  boost::asio::awaitable<void> tell_desk_quiet(const std::vector<Notification>& rows);
  boost::asio::awaitable<void> store_marks(std::filesystem::path path, std::string key, Marks marks);
  void drop_held();

  NotifyDeps deps_;
  WakeSignal wake_;
  std::atomic<bool> started_{false};
  std::once_flag first_toast_;

  std::mutex account_mutex_;
  std::optional<std::string> last_account_;  // behind account_mutex_

  mutable std::mutex held_mutex_;  // the three below
  std::vector<Notification> held_;
  std::optional<std::string> held_owner_;
  std::optional<std::chrono::steady_clock::time_point> held_since_;
};

// Set-up's start of the task (after the service client and the exam log exist): makes the
// program's one Notifier and registers it, unless one is registered already, and starts it
// once on the registered runtime, without a wake-up; nothing without a registered runtime.
// `recording`, when given, is read in place of the registered recording engine's flag;
// without it each look reads that flag (down while no engine is registered).
void start_notification_task(std::function<bool()> recording = {});

}  // namespace notify
