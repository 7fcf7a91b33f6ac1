#pragma once
// The permission items (camera, screen, notifications, lockdown) and the exam permission
// gate built on them. Reading the items blocks (device queries, child processes), so it runs
// only as a job of the pool for blocking jobs; the gate does exactly that.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "permissions/permission_item.hpp"
#include "platform/camera.hpp"
#include "shell/exam_window.hpp"
#include "shell/guard_sources.hpp"

namespace permissions {

// The sentences whose truth depends on the operating system the program runs on.
struct SystemSentences {
  std::string_view camera_no_device;
  std::string_view screen;
  std::string_view notifications_nothing_to_allow;
  std::string_view lockdown;
};
const SystemSentences& windows_sentences();
const SystemSentences& linux_sentences();
// The set of the system this build runs on.
const SystemSentences& this_system_sentences();

// The registry keys of the camera consent: all programs, then desktop programs.
inline constexpr std::string_view kWebcamConsentKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\webcam";
inline constexpr std::string_view kDesktopAppsSuffix = "\\NonPackaged";

// A camera probe's outcome: the number of video capture devices, or the probe's failure text.
using CameraOutcome = std::expected<std::size_t, std::string>;

// What reading the items asks of the system; tests put stand-ins here.
struct PermissionSystem {
  std::function<CameraOutcome()> count_video_devices;
  std::function<platform::ConsentValue(std::string_view key)> read_consent;
  const SystemSentences* sentences = nullptr;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Why the recording cannot take this desktop's screen at all, or none; the capture
  // subsystem answers it, so that this row and the recording's set-up say the same.
  std::function<std::optional<std::string>()> screen_refusal;
};

// Why the screen cannot be recorded here, or none; answered by the capture subsystem.
using ScreenRefusal = std::function<std::optional<std::string>()>;

// The real system: its camera count (with the capture subsystem's sidecar check where the
// count needs FFmpeg), its consent settings, its sentences, the steady clock and the capture
// subsystem's word on the screen.
PermissionSystem this_system(platform::SidecarCheck probe_sidecar = {}, ScreenRefusal screen_refusal = {});

// An outcome younger than this is reused by every reader.
inline constexpr std::chrono::seconds kProbeReuse{5};

// The reading of the items, with the one camera probe slot of the process (empty at start,
// replaced by every probe that runs). Registered at set-up as the shell's permission source.
class PermissionReader final : public shell::PermissionGateSource {
 public:
  explicit PermissionReader(PermissionSystem system);

  // The four rows in the order camera, screen, notifications, lockdown. Never fails: a
  // failure inside becomes the state and sentence of its row. Reads the registered
  // notification service afresh each time.
  std::expected<std::vector<PermissionItem>, std::string> permission_items() override;

  // The camera probe, or the slot's outcome when it is younger than kProbeReuse. A fresh
  // failure is logged; a reused one is not.
  CameraOutcome camera_probe();

 private:
  struct Slot {
    CameraOutcome outcome;
    std::chrono::steady_clock::time_point taken;
  };
  PermissionSystem system_;
  std::mutex slot_mutex_;  // held only to read or replace the slot, never while probing
  std::optional<Slot> slot_;
};

// "camera=granted", … per item in list order.
std::vector<std::string> permission_state_words(const std::vector<PermissionItem>& items);

// The sentence for a capture source ("screen", or any other name, which counts as a camera)
// whose operating-system permission has the given state; none when nothing is refused.
std::optional<std::string> permission_refusal_text(std::string_view source, PermissionState state);

// The items read through the registered permission source (shell/exam_window.hpp).
using shell::permission_gate;

// Set-up: registers the real reading as the shell's permission source, unless a source is
// registered already (a test build's stand-in comes first). Answers whether it registered.
bool register_permission_source(platform::SidecarCheck probe_sidecar = {}, ScreenRefusal screen_refusal = {});

}  // namespace permissions
