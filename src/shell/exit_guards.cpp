#include "shell/exit_guards.hpp"

#include "core/registry.hpp"
#include "shell/app_menu.hpp"
#include "shell/exam_window.hpp"
#include "shell/kiosk.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace shell {

bool recording_unfinished() {
  auto recorder = core::find_object<RecordingGuardSource>();
  if (!recorder || recorder->quitting()) return false;
  // In this order; the files on disk are read only when nothing else decides.
  if (recorder->recording_started()) return true;
  if (recorder->is_busy()) return true;
  if (recorder->open_stretch_count() > 0) return true;
  return recorder->sweep_running() && recorder->recordings_waiting();
}

bool uploads_unconfirmed() {
  auto uploads = core::find_object<UploadGuardSource>();
  return uploads && uploads->uploads_running() && !uploads->quit_confirmed();
}

void ogc_request_quit(platform::Windows& windows) {
  auto uploads = core::find_object<UploadGuardSource>();
  // The exam window keeps above the hidden desk: a question put on the desk would never be
  // seen, and the student could neither answer it nor leave.
  const std::string_view asks = windows.exists(kExamLabel) ? kExamLabel : std::string_view("main");
  if (windows.exists(asks)) {
    (void)windows.unminimize(asks);
    (void)windows.show(asks);
    (void)windows.focus(asks);
  }
  nlohmann::json names = nlohmann::json::array();
  if (uploads)
    for (auto& name : uploads->running_names()) names.push_back(std::move(name));
  (void)windows.emit("ogc:quit-requested", {{"names", std::move(names)}}, asks);
}

bool on_exit_requested(platform::Windows& windows, core::Runtime& runtime, platform::Lifecycle& lifecycle) {
  if (recording_unfinished()) {
    if (windows.exists(kExamLabel) || windows.exists("main")) {
      ask_to_finish_recording(windows);
      log_line("quit", "refused while a recording is still open or finishing");
      return false;
    }
    // The recorder can be gone from the registry only at the very end; read it once.
    if (auto recorder = core::find_object<RecordingGuardSource>())
      runtime.spawn(finish_recording_then_exit(recorder, lifecycle, kQuitBound));
    log_line("quit", "no window left to ask in; finishing the recording, then quitting");
    return false;
  }
  if (uploads_unconfirmed()) {
    ogc_request_quit(windows);
    log_line("quit", "refused while a group-challenge upload is running");
    return false;
  }
  return true;
}

namespace {

// Holds the exit until the page's writes are on disk, or the bound ran out: an answer waiting in
// its lane exists nowhere else yet, since the page tells the portal only once it is written.
void wait_for_page_writes(std::chrono::milliseconds bound) {
  auto writes = core::find_object<PageWritesSource>();
  if (!writes) return;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::size_t waited = 0, left = 0;
  std::string kinds;
  for (const auto& [what, lane] : writes->page_write_lanes()) {
    const auto drained = lane->wait_empty(deadline);
    waited += drained.at_start;
    if (drained.left == 0) continue;
    left += drained.left;
    kinds += (kinds.empty() ? "" : ", ") + std::to_string(drained.left) + " " + std::string(what);
  }
  if (left > 0)
    log_line("quit", "quitting with " + std::to_string(left) + " page write(s) not yet on disk: " + kinds);
  else if (waited > 0)
    log_line("quit", "waited for " + std::to_string(waited) + " page write(s) to reach the disk");
}

}  // namespace

void on_final_exit(std::chrono::milliseconds bound, std::chrono::milliseconds writes_bound) {
  // Switched here on the main thread, not from a thread of its own: the process ends right
  // after this, and a thread started now could outlive the menu it switches.
  if (take_kiosk_flag()) set_menu_enabled(true);
  // The mark is written by the exam log's own worker; the process must not end before it.
  // Asked for first, so that it is written while the page's writes are waited for.
  const auto asked = std::chrono::steady_clock::now();
  std::future<void> written;
  auto log = core::find_object<ExamLogExitSource>();
  if (log) written = log->close_on_exit();
  wait_for_page_writes(writes_bound);
  if (log && written.valid() && written.wait_until(asked + bound) != std::future_status::ready)
    log_line("quit", "the exam log's clean exit was not written in time");
}

void main_window_events(platform::Windows& windows, platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::CloseRequested:
      // While an exam window is open the desk may close; the exam window stays.
      if (!windows.exists(kExamLabel) && recording_unfinished()) {
        event.prevent_close = true;
        ask_to_finish_recording(windows);
        log_line("quit", "desk close refused while a recording is still finishing");
        return;
      }
      if (uploads_unconfirmed()) {
        event.prevent_close = true;
        ogc_request_quit(windows);
      }
      return;
    case Kind::Focused:
      (void)windows.emit("app:focused", nullptr, "main");
      return;
    default:
      return;
  }
}

boost::asio::awaitable<void> finish_recording_then_exit(std::shared_ptr<RecordingGuardSource> recorder,
                                                        platform::Lifecycle& lifecycle, std::chrono::milliseconds bound,
                                                        std::chrono::milliseconds every, bool wait_for_all,
                                                        std::shared_ptr<const core::Clock> clock) {
  recorder->begin_quit();
  const auto deadline = clock->mono_now() + bound;
  while (clock->mono_now() < deadline && co_await recorder->quit_held_up(wait_for_all)) {
    co_await clock->sleep(std::min<std::chrono::steady_clock::duration>(every, deadline - clock->mono_now()));
  }
  log_line("quit", "quitting with " + std::to_string(recorder->open_stretch_count()) +
                       " finish(es) in flight; what is left on disk is sent at the next launch");
  lifecycle.request_exit(0);
}

boost::asio::awaitable<std::optional<std::string>> quit_anyway(std::shared_ptr<RecordingGuardSource> recorder,
                                                               platform::Lifecycle& lifecycle,
                                                               std::chrono::milliseconds bound,
                                                               std::chrono::milliseconds every) {
  // The exit that ends the quit would meet these guards only after the recording had been torn
  // down, with the student's question in a window that may be hidden; so they are asked now.
  auto ask_the_others = [] {
    if (!uploads_unconfirmed()) return false;
    if (auto windows = core::find_object<platform::Windows>()) ogc_request_quit(*windows);
    log_line("quit", "refused while a group-challenge upload is running");
    return true;
  };
  if (co_await on_main(std::move(ask_the_others))) co_return std::string(kQuitHeldForUploadsText);
  co_await finish_recording_then_exit(std::move(recorder), lifecycle, bound, every, false);
  co_return std::nullopt;
}

}  // namespace shell
