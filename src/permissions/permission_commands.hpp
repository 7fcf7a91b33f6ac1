#pragma once
// The commands of the permissions screen and the guarded quit and relaunch. Quitting and
// relaunching are refused while an exam recording is still open, so that a button on that
// screen never cuts a recording off.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/application.hpp"
#include "shell/bridge.hpp"

namespace permissions {

inline constexpr std::string_view kRecordingStillSending =
    "Your exam recording is still sending. Keep Corvantis open until it finishes, then try again.";

// The system's steps for "camera" and "screen"; both block and run as blocking jobs.
struct PermissionSteps {
  std::function<void(std::string_view id)> request;
  std::function<bool(std::string_view id)> open_settings;
};
// platform::request_permission and platform::open_permission_settings.
PermissionSteps system_steps();

// Whether an exam recording is still open: the test the exit-request handling applies too.
bool recording_still_open();

// Requests the shell's restart (an exit request with platform::kRestartExitCode, which
// passes the exit-request handling like any exit) unless a recording is still open; then it
// answers the refusal sentence. Never waits.
std::expected<void, std::string> guarded_relaunch(platform::Lifecycle& lifecycle);

// permissions_status, permissions_request, permissions_open_settings,
// permissions_required_satisfied, app_quit, app_relaunch; all run as tasks.
std::vector<shell::CommandRow> permission_commands(platform::Lifecycle& lifecycle,
                                                   PermissionSteps steps = system_steps());

}  // namespace permissions
