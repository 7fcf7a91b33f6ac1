/*
 * Runs the life of the exam window, from the permission check before it opens to the return of the
 * main window after it is gone. Functions ending in _now touch the windows directly, and their
 * coroutine partners reach them through on_main, so commands running on worker threads do not
 * handle windows themselves. Opening hides the main window and closes Settings. While a recording
 * is started, a close request is passed to the page instead of being carried out, and the
 * Destroyed event does the final clean-up.
 */
#include "shell/exam_window.hpp"

#include "core/percent.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "shell/app_menu.hpp"
#include "shell/guard_sources.hpp"
#include "shell/kiosk.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_navigation.hpp"
#include "shell/webview_hardening.hpp"

namespace shell {

namespace {
constexpr std::string_view kTitle = "Before you begin \u2014 Corvantis";
constexpr int kWidth = 1180, kHeight = 800, kMinWidth = 1024, kMinHeight = 720;
}  // namespace

std::string escape_component(std::string_view text) { return core::percent_encode(text); }

// For application "a1", organization "o2" and route "room" the result is
// index.html#/exam/room?application=a1&organization=o2. Both ids are encoded so that a character
// such as & in one cannot start another parameter.
std::string exam_page_address(std::string_view application_id, std::string_view organization,
                              const std::optional<std::string>& route) {
  // Only the exact text "room" selects that page; no route or an unknown one falls back to
  // "readiness", so the caller's text never enters the address.
  std::string_view r = route && *route == "room" ? "room" : "readiness";
  return "index.html#/exam/" + std::string(r) + "?application=" + escape_component(application_id) +
         "&organization=" + escape_component(organization);
}

platform::WindowSpec exam_window_spec(std::string_view application_id, std::string_view organization,
                                      const std::optional<std::string>& route) {
  platform::WindowSpec spec;
  spec.label = std::string(kExamLabel);
  spec.page = exam_page_address(application_id, organization, route);
  spec.title = std::string(kTitle);
  spec.width = kWidth;
  spec.height = kHeight;
  spec.min_width = kMinWidth;
  spec.min_height = kMinHeight;
  spec.resizable = true;
  spec.centered = true;
  spec.navigation = [](std::string_view address) { return exam_navigation(address); };
  spec.access = {.bridge = true, .shell_operations = true};
  return spec;
}

bool exam_navigation(std::string_view address) { return own_pages_navigation("exam-window", address); }

// With no recorder registered, nothing counts as being recorded.
bool recording_started() {
  auto recorder = core::find_object<RecordingGuardSource>();
  return recorder && recorder->recording_started();
}

// Only required items count: an optional one may be in any state, and an empty list passes.
bool all_required_granted(const std::vector<PermissionItem>& items) {
  for (const auto& item : items)
    if (item.required && item.state != PermissionState::granted) return false;
  return true;
}

boost::asio::awaitable<std::expected<std::vector<PermissionItem>, std::string>> permission_gate() {
  auto source = core::find_object<PermissionGateSource>();
  // No registered source gives an empty list, which all_required_granted accepts, so the gate is
  // then open. A source that fails to read is a different case and closes it.
  if (!source) co_return std::vector<PermissionItem>{};
  // The job holds its own shared pointer, which keeps the source alive while the blocking read
  // runs.
  auto job = [source] { return source->permission_items(); };
  auto read = co_await core::spawn_blocking(std::move(job));
  if (!read) co_return std::unexpected(read.error().message);
  co_return std::move(*read);
}

boost::asio::awaitable<bool> permission_gate_open() {
  auto items = co_await permission_gate();
  if (!items) {
    log_line("permissions", "gate unreadable, treated as closed: " + items.error());
    co_return false;
  }
  co_return all_required_granted(*items);
}

// A failure here is only logged, so a Settings window that stays open does not stop the exam.
void close_settings_window_for_exam(platform::Windows& windows) {
  if (!windows.exists("settings")) return;
  if (auto r = windows.destroy("settings"); !r)
    log_line("settings", "the Settings window could not be closed for an exam: " + r.error());
  else
    log_line("settings", "the Settings window was closed for an exam");
}

// Must run on the main thread. The exam window is created before anything else changes, so when
// creation fails the main and Settings windows are left as they were.
std::expected<void, std::string> open_exam_window_now(platform::Windows& windows, const std::string& application_id,
                                                      const std::string& organization,
                                                      const std::optional<std::string>& route) {
  // A second request only focuses the window already open; its application, organization and route
  // are not applied.
  if (windows.exists(kExamLabel)) {
    (void)windows.focus(kExamLabel);
    return {};
  }
  if (auto r = windows.create(exam_window_spec(application_id, organization, route)); !r) return r;
  harden_webview(windows, kExamLabel);
  (void)windows.set_menu(kExamLabel, exam_menu());
  // The handler stays in use after this function returns, so windows must outlive the exam window.
  platform::Windows* win = &windows;
  (void)windows.set_event_handler(kExamLabel, [win](platform::WindowEvent& e) { exam_window_events(*win, e); });
  (void)windows.focus(kExamLabel);
  close_settings_window_for_exam(windows);
  if (windows.exists("main")) {
    (void)windows.emit("exam:opened", {{"applicationId", application_id}, {"organization", organization}});
    (void)windows.hide("main");
  }
  return {};
}

boost::asio::awaitable<std::expected<void, std::string>> open_exam_window(platform::Windows& windows,
                                                                          std::string application_id,
                                                                          std::string organization,
                                                                          std::optional<std::string> route) {
  // The gate comes first: with a permission missing even an open exam window is not focused.
  if (!co_await permission_gate_open()) co_return std::unexpected(std::string(kPermissionMissing));
  // The references point into this coroutine's frame, which stays alive while it waits for on_main
  // below.
  auto open = [&windows, &application_id, &organization, &route] {
    return open_exam_window_now(windows, application_id, organization, route);
  };
  co_return co_await on_main(std::move(open));
}

// Answers whether the window exists, not whether it came forward: the results of the three calls
// are dropped. It is restored and shown first because it may be minimized or hidden.
bool focus_exam_window_now(platform::Windows& windows) {
  if (!windows.exists(kExamLabel)) return false;
  (void)windows.unminimize(kExamLabel);
  (void)windows.show(kExamLabel);
  (void)windows.focus(kExamLabel);
  return true;
}

boost::asio::awaitable<bool> focus_exam_window(platform::Windows& windows) {
  auto focus = [&windows] { return focus_exam_window_now(windows); };
  co_return co_await on_main(std::move(focus));
}

// The lookup also goes through the main thread. The answer holds for that moment only, as the
// window may open or close right after.
boost::asio::awaitable<bool> exam_window_open(platform::Windows& windows) {
  auto look = [&windows] { return windows.exists(kExamLabel); };
  co_return co_await on_main(std::move(look));
}

// Returns false only when a started recording holds the window; the page is then asked and the
// window stays. With no exam window at all it still brings the main one forward and returns true.
bool close_exam_window_now(platform::Windows& windows) {
  if (windows.exists(kExamLabel) && recording_started()) {
    forward_exam_close_request(windows);
    return false;
  }
  // The main window was hidden when the exam opened, so it is shown before the exam window is
  // destroyed and the student is not left without a window on the screen.
  if (windows.exists("main")) {
    (void)windows.show("main");
    (void)windows.focus("main");
  }
  if (windows.exists(kExamLabel)) (void)windows.destroy(kExamLabel);
  return true;
}

boost::asio::awaitable<bool> close_exam_window(platform::Windows& windows) {
  auto close = [&windows] { return close_exam_window_now(windows); };
  co_return co_await on_main(std::move(close));
}

// Handles closes that come from the window itself. CloseRequested can still be refused, whereas at
// Destroyed the window is already gone and only the follow-up remains.
void exam_window_events(platform::Windows& windows, platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested:
      // Only a started recording holds the window; finishing ones carry on without it.
      if (recording_started()) {
        // Without this flag the close would go ahead while the page is still being asked.
        event.prevent_close = true;
        forward_exam_close_request(windows);
      }
      return;
    case Kind::Destroyed: {
      // Switched here, on the main thread and outside any window signal, rather than from a
      // thread of its own: when this was the last window the program ends right after, and
      // such a thread could outlive the menu it switches.
      if (take_kiosk_flag()) set_menu_enabled(true);
      if (auto log = core::find_object<ExamLogExitSource>()) log->mark_window_wills_clean();
      // The recording state is read at this moment, so the main window's page learns whether a
      // recording was still started when the exam window went.
      announce_exam_closed(windows, recording_started());
      return;
    }
    default:
      return;
  }
}

// Does nothing without a main window, so neither the event nor the focus is attempted then.
void announce_exam_closed(platform::Windows& windows, bool recording) {
  if (!windows.exists("main")) return;
  (void)windows.emit("exam:closed", {{"recording", recording}});
  (void)windows.show("main");
  (void)windows.focus("main");
}

// The null payload marks a plain close, unlike the quit flag sent by ask_to_finish_recording. With
// the exam window gone, the request goes by that function to the main window instead.
void forward_exam_close_request(platform::Windows& windows) {
  if (windows.exists(kExamLabel))
    (void)windows.emit("exam:close-requested", nullptr);
  else
    ask_to_finish_recording(windows);
}

// Asks the exam window when there is one and otherwise brings the main window forward and asks
// there, so one call never asks both. With neither window open nothing is sent, and the caller is
// not told.
void ask_to_finish_recording(platform::Windows& windows) {
  if (windows.exists(kExamLabel)) {
    (void)windows.emit("exam:close-requested", {{"quit", true}});
    return;
  }
  if (!windows.exists("main")) return;
  (void)windows.unminimize("main");
  (void)windows.show("main");
  (void)windows.focus("main");
  (void)windows.emit("recording:quit-requested", nullptr, "main");
}

}  // namespace shell
