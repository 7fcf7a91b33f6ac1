#pragma once
// Desktop notifications (toasts) and the two facts about the program that the notification
// poller asks of the system: whether one of its windows has the keyboard focus, and where
// the running program lies.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace platform {

struct DesktopNotice {
  std::string title;
  std::optional<std::string> body;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // Hands one notification to the system and answers whether it took it (a lower-case
  // text when it did not). May block for a few seconds; never call it on the main thread.
  virtual std::expected<void, std::string> show(const DesktopNotice& notice) = 0;
};

// The system's notifier, posting under the configuration's product name and identifier (on
// Linux its desktop entry, by which the desktop names the sender and finds its icon).
std::shared_ptr<DesktopNotifier> make_desktop_notifier(const config::AppConfig& config);

// Main thread. Whether the window with this label has the keyboard focus; none when there
// is no such window or the system cannot say.
std::optional<bool> window_has_focus(std::string_view label);

// The running program's own file; none when the system will not say.
std::optional<std::filesystem::path> program_path();

}  // namespace platform
