#include "exam/log/telemetry_start.hpp"

#include <utility>
#include <vector>

#include "core/registry.hpp"
#include "exam/log/telemetry_lines.hpp"
#include "exam/log/telemetry_reports.hpp"
#include "exam/log/telemetry_upload.hpp"
#include "exam/log/telemetry_wills.hpp"
#include "net/net.hpp"
#include "platform/paths.hpp"
#include "shell/log.hpp"

namespace exam {

namespace {

// The first upload run comes this long after the exam log started, lines queued or not.
constexpr std::int64_t kFirstUploadMs = 15'000;

}  // namespace

std::shared_ptr<ExamLog> open_exam_log(const platform::PathResolver& paths, std::shared_ptr<net::Net> net,
                                       platform::Windows* windows) {
  auto data = paths.data_dir();
  if (!data) {
    shell::log_line("telemetry", "no data directory, so the log stays in memory: " + data.error());
    return nullptr;
  }
  auto log = ExamLog::create(*data / "telemetry", std::move(net), launch_uuid());
  if (windows) log->install_sink(own_line_sink(*windows, log));
  sweep_wills(log);
  return log;
}

std::future<void> ExamLogExit::close_on_exit() {
  // No upload pass starts from here on, not even for the lines queued now: the process is going
  // and would not see the service's answer. The line writes are jobs queued before the mark, so
  // they are on disk before it runs.
  log_->exiting.store(true);
  write_handed_lines(log_);
  auto marked = std::make_shared<std::promise<void>>();
  auto future = marked->get_future();
  mark_clean_exit(log_, [marked] { marked->set_value(); });
  return future;
}

void ExamLogExit::mark_window_wills_clean() { exam::mark_window_wills_clean(log_); }

void start_exam_log(const platform::PathResolver& paths, std::shared_ptr<net::Net> net, platform::Windows& windows) {
  if (!net) return;
  auto log = open_exam_log(paths, net, &windows);
  if (!log) return;
  core::register_object(log);
  net->set_exam_log(std::make_shared<ExamLogReports>(
      log,
      [](const std::shared_ptr<ExamLog>& l, std::vector<std::string> ids) { forget_user_wills(l, std::move(ids)); }));
  core::register_object<shell::ExamLogExitSource>(std::make_shared<ExamLogExit>(log));
  schedule_upload(log, log->mono_ms() + kFirstUploadMs);
}

}  // namespace exam
