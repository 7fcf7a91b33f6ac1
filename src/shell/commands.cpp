/*
 * Binds the shell's functions to the command names a page can call. Small adapters turn each
 * function's own result into an Outcome: answer_null for work that only succeeds or fails,
 * answer_flag for a yes or no. The window commands that must wait are task rows, while the rest
 * answer at once on the calling thread.
 */
#include "shell/commands.hpp"

#include "shell/exam_window.hpp"
#include "shell/kiosk.hpp"
#include "shell/shell_commands.hpp"

namespace shell {

namespace {
// Success becomes a JSON null and an error becomes a failure carrying its sentence. The awaitable
// is taken by value, so this coroutine's frame owns the work until it has finished.
boost::asio::awaitable<Outcome> answer_null(boost::asio::awaitable<std::expected<void, std::string>> work) {
  auto r = co_await std::move(work);
  co_return r ? Outcome::ok() : Outcome::fail(r.error());
}
// Both true and false are successful answers; false does not become a failure.
boost::asio::awaitable<Outcome> answer_flag(boost::asio::awaitable<bool> work) {
  co_return Outcome::ok(co_await std::move(work));
}

Outcome report_error_row(const CommandContext&, std::string scope, std::string message) {
  report_error(scope, message);
  return Outcome::ok();
}

// The exam window's commands act on the program's windows.
auto open_exam_window_row(platform::Windows* win) {
  // The pointer is captured by value because the row outlives this call. The strings are moved on,
  // so the work does not refer back to the decoded arguments.
  return [win](const CommandContext&, std::string application_id, std::string organization,
               std::optional<std::string> route) {
    return answer_null(open_exam_window(*win, std::move(application_id), std::move(organization), std::move(route)));
  };
}
}  // namespace

// The pointers are copied out, so services itself may go away after the call, but what they point
// to must outlive the rows. Neither is checked for null here: a row that uses the configuration or
// the windows dereferences it when it runs.
std::vector<CommandRow> command_rows(const CommandServices& services) {
  const config::AppConfig* cfg = services.config;
  platform::Windows* win = services.windows;
  return {
      at_once("host", [](const CommandContext&) { return Outcome::record(host_info()); }).answers<HostInfo>(),
      at_once("report_error", report_error_row, arg<std::string>("scope"), arg<std::string>("message"))
          .answers<NoAnswer>(),
      at_once("app_version", [cfg](const CommandContext&) { return Outcome::record(version_info(*cfg)); })
          .answers<VersionInfo>(),
      task("open_exam_window", open_exam_window_row(win), arg<std::string>("applicationId"),
           arg<std::string>("organization"), opt<std::string>("route"))
          .answers<NoAnswer>(),
      task("focus_exam_window", [win](const CommandContext&) { return answer_flag(focus_exam_window(*win)); })
          .answers<bool>(),
      task("exam_window_open", [win](const CommandContext&) { return answer_flag(exam_window_open(*win)); })
          .answers<bool>(),
      task("close_exam_window", [win](const CommandContext&) { return answer_flag(close_exam_window(*win)); })
          .answers<bool>(),
      task("kiosk_enter", [win](const CommandContext& ctx) { return answer_null(kiosk_enter(*win, ctx.window)); })
          .answers<NoAnswer>(),
      task("kiosk_exit", [win](const CommandContext& ctx) { return answer_null(kiosk_exit(*win, ctx.window)); })
          .answers<NoAnswer>(),
      at_once("provider_window_open", [win](const CommandContext&) { return Outcome::ok(provider_window_open(*win)); })
          .answers<bool>(),
  };
}

}  // namespace shell
