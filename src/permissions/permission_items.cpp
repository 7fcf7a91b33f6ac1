/*
 * Builds the rows of the permissions screen from the system's readings and words the refusals.
 * PermissionReader takes its readings through the functions in PermissionSystem, apart from the
 * notification state, which comes from the object registry. Each read gathers the notification
 * state, the camera count and the camera consent first, then picks one state, action and sentence
 * per row. Only the camera count is kept between reads, in a slot guarded by a mutex. Registering
 * the reader as the permission gate's source makes it reachable for the rest of the program.
 */
#include "permissions/permission_items.hpp"

#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "platform/notification_permission.hpp"
#include "shell/log.hpp"

namespace permissions {
namespace {

using State = PermissionState;
using Action = PermissionAction;

constexpr std::string_view kCameraGranted = "Allowed. Nothing more to do here.";
constexpr std::string_view kCameraUnchecked =
    "Corvantis could not check for a camera on this computer. It will keep trying, and the readiness check "
    "before your exam looks at the camera itself.";
// Shown when the consent reading is deny, the one camera case here that offers to open the
// settings.
constexpr std::string_view kCameraSwitchedOff =
    "Camera access is switched off for desktop apps on this computer, so Corvantis cannot record you. Turn it on "
    "in Settings, under Privacy & security, then Camera \u2014 both \"Camera access\" and \"Let desktop apps access "
    "your camera\" have to be on. This screen checks again by itself.";
constexpr std::string_view kNotificationsAsk =
    "Optional. Corvantis can ask now; declining is fine, and it is not asked again.";
constexpr std::string_view kNotificationsOff =
    "Optional, and turned off for Corvantis in your system's notification settings. Nothing here needs it.";

// The sentences are filled in by position: no camera, screen, notifications, lockdown. Both tables
// must keep the order of the struct's fields, since swapped strings would still compile.
constexpr SystemSentences kWindows{
    "No camera is connected to this computer, or camera access is switched off for desktop apps. Plug a camera in, "
    "or turn it on in Settings, under Privacy & security, then Camera. This screen checks again by itself.",
    "Windows needs no permission to record the screen.",
    "Optional, and there is nothing to allow. Windows shows them unless you turn them off for Corvantis in Settings, "
    "under System, then Notifications.",
    "When your exam starts, Corvantis fills the screen, stays in front of every other window and cannot be closed or "
    "minimised until you hand in. Alt-Tab still works \u2014 this is not a change Windows lets an application make. "
    "If you need help during the exam, the Help button releases the window so you can reach your mail; your exam is "
    "held where you left it until you come back.",
};

constexpr SystemSentences kLinux{
    "No camera is connected to this computer. Plug a camera in. This screen checks again by itself.",
    "Linux needs no permission to record the screen.",
    "Optional, and there is nothing to allow. Your desktop shows them unless you turn them off for Corvantis in its "
    "notification settings.",
    "When your exam starts, Corvantis fills the screen, stays in front of every other window and cannot be closed or "
    "minimised until you hand in. Alt-Tab still works \u2014 this is not a change Linux lets an application make. "
    "If you need help during the exam, the Help button releases the window so you can reach your mail; your exam is "
    "held where you left it until you come back.",
};

// Fills the item by position and copies the texts, so the row does not depend on the views passed
// in, such as a screen refusal that lives only for one read.
PermissionItem row(std::string_view id, std::string_view title, std::string_view why, State state, Action action,
                   std::string_view sentence) {
  return {std::string(id), false, state, action, std::string(title), std::string(why), std::string(sentence)};
}

// The notification service's state, or none when it cannot be read.
std::optional<platform::NotificationPermission::State> notification_state() {
  // The service is looked up on each read, so one registered later is picked up without building
  // the reader again.
  if (auto service = core::find_object<platform::NotificationPermission>()) return service->state();
  shell::log_line("permissions", "notifications not readable: notification plugin not registered");
  return std::nullopt;
}

}  // namespace

const SystemSentences& windows_sentences() { return kWindows; }
const SystemSentences& linux_sentences() { return kLinux; }
const SystemSentences& this_system_sentences() {
#ifdef _WIN32
  return kWindows;
#else
  return kLinux;
#endif
}

// Binds the reader to the real system. The sentences are passed as a pointer, which stays valid
// because the tables are constants with static lifetime. The steady clock keeps the age of a
// camera probe independent of changes to the computer's time.
PermissionSystem this_system(platform::SidecarCheck probe_sidecar, ScreenRefusal screen_refusal) {
  return {[probe_sidecar = std::move(probe_sidecar)] { return platform::count_video_capture_devices(probe_sidecar); },
          [](std::string_view key) { return platform::reg_query_value(key); }, &this_system_sentences(),
          [] { return std::chrono::steady_clock::now(); }, std::move(screen_refusal)};
}

PermissionReader::PermissionReader(PermissionSystem system) : system_(std::move(system)) {}

// Counts the cameras, or answers the last count while it is younger than kProbeReuse, so a screen
// that keeps reading does not start a probe each time. A failed probe is kept and reused in the
// same way.
CameraOutcome PermissionReader::camera_probe() {
  {
    std::lock_guard lock(slot_mutex_);
    // The comparison is strict: a slot exactly kProbeReuse old is probed again.
    if (slot_ && system_.now() - slot_->taken < kProbeReuse) return slot_->outcome;
  }
  // The lock is not held while the probe runs, so other readers are not blocked behind it. Two
  // readers that both find the slot stale will both probe, and the one that finishes last leaves
  // its outcome in the slot.
  CameraOutcome outcome = system_.count_video_devices();
  if (!outcome) shell::log_line("permissions", "the camera probe could not run: " + outcome.error());
  std::lock_guard lock(slot_mutex_);
  // The age counts from the end of the probe, so a slow probe does not use up its own reuse time.
  slot_ = Slot{outcome, system_.now()};
  return outcome;
}

// Gives the rows in a fixed order: camera, screen, notifications, lockdown. A reading that fails
// becomes a row with its own state or sentence; it does not fail the whole list.
std::expected<std::vector<PermissionItem>, std::string> PermissionReader::permission_items() {
  using Notify = platform::NotificationPermission::State;
  const SystemSentences& say = *system_.sentences;

  auto notify = notification_state();
  // This runs even if the consent turns out to be denied, so the slot is refreshed either way.
  CameraOutcome camera = camera_probe();
  // The consent is read on every call; the all-programs switch decides alone when it is off.
  bool switched_off = system_.read_consent(kWebcamConsentKey) == platform::ConsentValue::deny ||
                      system_.read_consent(std::string(kWebcamConsentKey) + std::string(kDesktopAppsSuffix)) ==
                          platform::ConsentValue::deny;

  // The order of the camera cases matters. A denied consent wins over any count: with two cameras
  // found and access switched off, the row is denied and offers the settings. Next comes a probe
  // that could not run, which is not applicable rather than denied because nothing is known. Only
  // then is the count looked at, 0 giving denied and 1 or more granted.
  std::vector<PermissionItem> items;
  constexpr std::string_view camera_title = "Camera", camera_why = "Your exam records you while you sit it.";
  if (switched_off)
    items.push_back(row("camera", camera_title, camera_why, State::denied, Action::open_settings, kCameraSwitchedOff));
  else if (!camera)
    items.push_back(row("camera", camera_title, camera_why, State::not_applicable, Action::none, kCameraUnchecked));
  else if (*camera == 0)
    items.push_back(row("camera", camera_title, camera_why, State::denied, Action::none, say.camera_no_device));
  else
    items.push_back(row("camera", camera_title, camera_why, State::granted, Action::none, kCameraGranted));

  // A screen the recording cannot take is refused here as the set-up refuses it, in its words.
  if (auto refused = system_.screen_refusal ? system_.screen_refusal() : std::nullopt)
    items.push_back(row("screen", "Screen Recording", "Your exam records the whole screen.", State::denied,
                        Action::none, *refused));
  else
    items.push_back(row("screen", "Screen Recording", "Your exam records the whole screen.", State::not_applicable,
                        Action::none, say.screen));

  constexpr std::string_view notify_title = "Notifications",
                             notify_why = "So Corvantis can tell you about exam reminders, results and announcements.";
  // An unreadable state is an empty optional, which equals none of these values, so it falls
  // through to the last case with the granted one and shows as nothing to allow.
  if (notify == Notify::prompt || notify == Notify::prompt_with_rationale)
    items.push_back(
        row("notifications", notify_title, notify_why, State::undetermined, Action::request, kNotificationsAsk));
  else if (notify == Notify::denied)
    items.push_back(row("notifications", notify_title, notify_why, State::denied, Action::none, kNotificationsOff));
  else
    items.push_back(row("notifications", notify_title, notify_why, State::not_applicable, Action::none,
                        say.notifications_nothing_to_allow));

  // This row only informs: it depends on no reading and has the same state each time.
  items.push_back(row("lockdown", "Exam lockdown", "Your exam takes over this computer while you sit it.",
                      State::not_applicable, Action::none, say.lockdown));
  return items;
}

// One "id=word" text per item, in the order of the items; the status command joins them into its
// log line.
std::vector<std::string> permission_state_words(const std::vector<PermissionItem>& items) {
  std::vector<std::string> words;
  words.reserve(items.size());
  for (const auto& item : items) words.push_back(item.id + "=" + std::string(state_word(item.state)));
  return words;
}

std::optional<std::string> permission_refusal_text(std::string_view source, PermissionState state) {
  // Any source other than "screen" gets the camera's sentences, so callers must not pass other
  // permissions here.
  bool screen = source == "screen";
  switch (state) {
    case State::denied:
      return screen ? "Corvantis is not allowed to record your screen. Turn it on in System Settings, under Privacy & "
                      "Security, then open Corvantis again."
                    : "Corvantis is not allowed to use your camera. This cannot be asked again from here \u2014 turn "
                      "it on in System Settings, under Privacy & Security.";
    case State::undetermined:
      return screen ? "Corvantis needs permission to record your screen. macOS asks once, and a new permission takes "
                      "effect the next time Corvantis opens."
                    : "Corvantis needs permission to use your camera.";
    // These states give no refusal, so the caller gets none instead of an empty text.
    case State::granted:
    case State::awaiting_relaunch:
    case State::not_applicable:
      return std::nullopt;
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers that warn
  // about unhandled enum values can point out a newly added state.
  return std::nullopt;
}

// Registers a single reader, so callers that go through the gate share its camera slot.
bool register_permission_source(platform::SidecarCheck probe_sidecar, ScreenRefusal screen_refusal) {
  return core::register_object<shell::PermissionGateSource>(
      std::make_shared<PermissionReader>(this_system(std::move(probe_sidecar), std::move(screen_refusal))));
}

}  // namespace permissions
