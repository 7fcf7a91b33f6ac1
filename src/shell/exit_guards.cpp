#include "shell/exit_guards.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/registry.hpp"
#include "platform/ui.hpp"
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

std::atomic<std::int64_t> writes_bound_ms{kPageWritesBound.count()};

using Steady = std::chrono::steady_clock;

// What a wait for the page's writes found.
struct WritesFound {
  std::size_t waited = 0;  // queued when the wait began
  std::size_t left = 0;    // still not on disk when it ended
  std::string kinds;       // of those left: "2 unsent answer(s) (app-1/q3, app-1/q4), 1 essay draft(s) (…)"
  // Of those left, the names each lane that can keep them for the next launch is to note.
  std::vector<std::pair<PageWritesSource::NoteLeft, std::vector<std::string>>> to_note;
};

// The page's writes not yet done, waiting or running.
std::size_t page_writes_queued(const PageWritesSource& writes) {
  std::size_t queued = 0;
  for (const auto& lane : writes.page_write_lanes()) queued += lane.lane->unfinished();
  return queued;
}

// Holds the exit until the page's writes are on disk, or the deadline passed: an answer waiting
// in its lane exists nowhere else yet, since the page tells the portal only once it is written.
WritesFound wait_for_page_writes(const PageWritesSource& writes, Steady::time_point deadline) {
  WritesFound found;
  for (const auto& [what, lane, note_left] : writes.page_write_lanes()) {
    const auto drained = lane->wait_empty(deadline);
    found.waited += drained.at_start;
    if (drained.left == 0) continue;
    found.left += drained.left;
    if (note_left && !drained.left_names.empty()) found.to_note.emplace_back(note_left, drained.left_names);
    std::string kind = std::to_string(drained.left) + " " + std::string(what);
    if (!drained.left_names.empty()) {
      kind += " (";
      for (std::size_t i = 0; i < drained.left_names.size(); ++i) kind += (i ? ", " : "") + drained.left_names[i];
      kind += ")";
    }
    found.kinds += (found.kinds.empty() ? "" : ", ") + kind;
  }
  return found;
}

// The same wait on a thread of its own while this, the main thread, runs the main loop: the
// windows keep answering the desktop, and the pages their scripts.
WritesFound wait_answering(const PageWritesSource& writes, Steady::time_point deadline) {
  WritesFound found;
  std::atomic<bool> done{false};
  std::thread waiter;
  try {
    waiter = std::thread([&] {
      found = wait_for_page_writes(writes, deadline);
      done = true;
      platform::ui::post([] {});  // wakes the loop to look
    });
  } catch (const std::system_error&) {
    return wait_for_page_writes(writes, deadline);  // no thread to spare: the wait blocks
  }
  platform::ui::run_until([&] { return done.load(); });
  waiter.join();
  return found;
}

// Keeps what the bound cut off for the next launch, on a thread of its own and within `bound`:
// a disk this slow may take longer still, and the process ends regardless (no destructor runs
// then, so the thread may be left at work).
void note_left_writes(std::vector<std::pair<PageWritesSource::NoteLeft, std::vector<std::string>>> to_note,
                      std::chrono::milliseconds bound) {
  if (to_note.empty()) return;
  auto failures = std::make_shared<std::promise<std::string>>();
  auto noted = failures->get_future();
  try {
    std::thread([failures, to_note = std::move(to_note)] {
      std::string failed;
      for (const auto& [note, names] : to_note)
        if (auto kept = note(names); !kept) failed += (failed.empty() ? "" : "; ") + kept.error();
      failures->set_value(std::move(failed));
    }).detach();
  } catch (const std::system_error& e) {
    log_line("quit", std::string("what was left could not be kept for the next launch: ") + e.what());
    return;
  }
  if (noted.wait_for(bound) != std::future_status::ready)
    log_line("quit", "what was left could not be kept for the next launch in time");
  else if (const std::string failed = noted.get(); !failed.empty())
    log_line("quit", "what was left could not be kept for the next launch: " + failed);
  else
    log_line("quit", "what was left is named to the student at the next launch");
}

// A recording still open at an end past the guards: left on disk as a kill would leave it.
std::string recording_left() {
  auto recorder = core::find_object<RecordingGuardSource>();
  if (!recorder) return {};
  const std::size_t open = recorder->open_stretch_count();
  if (open == 0 && !(recorder->recording_started() && !recorder->quitting())) return {};
  return "; " + (open > 0 ? std::to_string(open) + " open recording stretch(es)" : std::string("the recording")) +
         " left on disk for the next launch's sweep";
}

// The final exit under way, for a second call that comes while it runs (main thread only).
struct ExitUnderWay {
  bool running = false;
  std::string forced_by;  // the first end past the guards, which the end is said by
  Steady::time_point writes_deadline;
  Steady::time_point mark_deadline;
  std::shared_future<void> mark;
  std::shared_future<std::string> stretches_kept;
};
ExitUnderWay& under_way() {
  static ExitUnderWay state;
  return state;
}

}  // namespace

std::chrono::milliseconds page_writes_bound() { return std::chrono::milliseconds(writes_bound_ms.load()); }

void shorten_page_writes_bound_for_tests(std::chrono::milliseconds bound) {
  writes_bound_ms.store(std::clamp<std::int64_t>(bound.count(), 0, kPageWritesBound.count()));
}

void on_final_exit(const platform::ExitCause& cause, std::chrono::milliseconds bound,
                   std::chrono::milliseconds writes_bound) {
  ExitUnderWay& exit = under_way();
  const bool again = exit.running;
  // The end is said by its first cause: one that comes while the exit waits goes on with it.
  if (!again || exit.forced_by.empty()) exit.forced_by = cause.forced_by;
  // No later line would say how many failures the log held back in their hold-off.
  write_held_counts();
  if (!cause.forced_by.empty())
    log_line("quit", cause.forced_by + (again ? " while the exit waited: the wait goes on without windows"
                                              : ": ending past the exit guards"));
  if (!again) {
    // Switched here on the main thread, not from a thread of its own: the process ends right
    // after this, and a thread started now could outlive the menu it switches. Without a
    // display there is no menu left to switch.
    if (take_kiosk_flag() && cause.windows_drawable) set_menu_enabled(true);
    // The mark is written by the exam log's own worker; the process must not end before it.
    // Asked for first, so that it is written while the page's writes are waited for.
    const auto asked = Steady::now();
    exit.running = true;
    exit.mark_deadline = asked + bound;
    exit.writes_deadline = asked + writes_bound;
    exit.mark = {};
    if (auto log = core::find_object<ExamLogExitSource>()) exit.mark = log->close_on_exit().share();
    // A recording the end leaves open is found by the next launch only through its folder: one
    // removed under it, before its capture noticed, is made again within the same bound.
    exit.stretches_kept = {};
    if (auto recorder = core::find_object<RecordingGuardSource>())
      exit.stretches_kept = recorder->keep_removed_stretches().share();
  }

  WritesFound found;
  auto writes = core::find_object<PageWritesSource>();
  if (const std::size_t queued = writes ? page_writes_queued(*writes) : 0; queued > 0) {
    auto windows = core::find_object<platform::Windows>();
    if (!again && cause.windows_drawable && windows) {
      windows->show_ending_notice(kSavingAnswersText);
      found = wait_answering(*writes, exit.writes_deadline);
    } else {
      found = wait_for_page_writes(*writes, exit.writes_deadline);
    }
    // Those done before the wait began were waited for too.
    found.waited = std::max(found.waited, queued);
  }
  if (found.left > 0) {
    log_line("quit", "quitting with " + std::to_string(found.left) + " page write(s) not yet on disk: " + found.kinds);
    note_left_writes(std::move(found.to_note), bound);
  } else if (found.waited > 0) {
    log_line("quit", "waited for " + std::to_string(found.waited) + " page write(s) to reach the disk");
  }
  if (!exit.forced_by.empty())
    log_line("quit", "ended by " + exit.forced_by + ": " +
                         (found.left > 0 ? std::to_string(found.left) + " page write(s) not on disk"
                                         : std::string("every page write on disk")) +
                         recording_left());

  if (exit.stretches_kept.valid()) {
    if (exit.stretches_kept.wait_until(exit.mark_deadline) != std::future_status::ready)
      log_line("quit", "a recording stretch whose folder was removed could not be kept for the next launch in time");
    else if (const std::string failed = exit.stretches_kept.get(); !failed.empty())
      log_line("quit", "a recording stretch whose folder was removed could not be kept for the next launch: " + failed);
  }
  if (exit.mark.valid() && exit.mark.wait_until(exit.mark_deadline) != std::future_status::ready)
    log_line("quit", "the exam log's clean exit was not written in time");
  exit.running = false;
}

std::string end_during_exit_line(std::string_view cause, std::string_view earlier) {
  if (earlier.empty())
    return std::string(cause) + " while the exit waited: the program ends with it, not started again";
  return std::string(cause) + " while the exit waited: the end by " + std::string(earlier) + " goes on";
}

namespace {

// The ends that came while the exit waited, by cause (main thread only): the first of each is
// written, the rest only counted, so that a flood of signals (a script gone wrong sends a
// thousand) cannot push the session's history out of the log.
struct EndsDuringExit {
  std::set<std::string, std::less<>> written;
  std::map<std::string, std::size_t, std::less<>> more;
};
EndsDuringExit& ends_during_exit() {
  static EndsDuringExit ends;
  return ends;
}

}  // namespace

void on_end_during_exit(const platform::ExitCause& cause, const std::string& earlier) {
  // Before the final exit has begun, it hears the cause from the shell with the exit itself.
  if (ExitUnderWay& exit = under_way(); earlier.empty() && exit.running && exit.forced_by.empty())
    exit.forced_by = cause.forced_by;
  EndsDuringExit& ends = ends_during_exit();
  if (ends.written.insert(cause.forced_by).second)
    log_line("quit", end_during_exit_line(cause.forced_by, earlier));
  else if (std::size_t& more = ends.more[cause.forced_by]; more < SIZE_MAX)
    ++more;
}

void write_ends_during_exit_count() {
  EndsDuringExit& ends = ends_during_exit();
  std::size_t all = 0;
  std::string each;
  for (const auto& [cause, count] : ends.more) {
    all = count > SIZE_MAX - all ? SIZE_MAX : all + count;
    each += (each.empty() ? "" : ", ") + cause + " " + std::to_string(count);
  }
  ends = {};
  // Only those taken are counted: a signal sent while one of its name still waits to be taken
  // merges into it, and one that finds the handler's pipe full is dropped, so more may have come.
  if (all > 0)
    log_line("quit", "at least " + std::to_string(all) + " more signal(s) came while the exit waited (" + each + ")");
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
