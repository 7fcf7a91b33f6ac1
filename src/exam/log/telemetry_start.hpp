#pragma once

// The exam log's start with the program and its close at the program's exit.
//
// Start-up (set-up, main thread, after the service client exists): the exam log is made in the
// folder "telemetry" of the data directory, given the hand-over function of core-made lines,
// told to sweep the stale wills of earlier runs (its first job, which starts the disk worker),
// registered as a shared object, and its first upload run is asked for 15 s after it started.
//
// Exit (the event loop's final exit, main thread): the core-made lines still out with the exam
// page are queued for writing, oldest first, then this run's wills are marked as a clean exit.
// The jobs run in queue order, so the lines are on disk before the mark.

#include <future>
#include <memory>

#include "exam/log/telemetry.hpp"
#include "shell/guard_sources.hpp"

namespace net {
class Net;
}
namespace platform {
class PathResolver;
class Windows;
}  // namespace platform

namespace exam {

// Start-up steps 1 to 5 without registering: none (after the "telemetry" log line) when there is
// no data directory; else the exam log with the hand-over to `windows` installed (when given)
// and the will sweep handed to its worker.
std::shared_ptr<ExamLog> open_exam_log(const platform::PathResolver& paths, std::shared_ptr<net::Net> net,
                                       platform::Windows* windows);

// The exit of the exam log and the marks of a destroyed exam window, for the shell.
class ExamLogExit final : public shell::ExamLogExitSource {
 public:
  explicit ExamLogExit(std::shared_ptr<ExamLog> log) : log_(std::move(log)) {}

  // Queues every handed-over line still out (oldest first), then the clean-exit mark; ready
  // once the mark has run. Returns at once; the caller bounds its wait (2 s at the exit).
  std::future<void> close_on_exit() override;
  // The exam window was destroyed: see exam::mark_window_wills_clean.
  void mark_window_wills_clean() override;

 private:
  std::shared_ptr<ExamLog> log_;
};

// The set-up step: opens the exam log (see open_exam_log), hands it to `net` as the sink of
// its renewal lines, sign-outs and upload trigger, registers it as the shared ExamLog,
// registers its shell::ExamLogExitSource and asks for the first upload run. Without a data
// directory nothing of this happens and the run has no exam log. `net` must not be null.
void start_exam_log(const platform::PathResolver& paths, std::shared_ptr<net::Net> net, platform::Windows& windows);

}  // namespace exam
