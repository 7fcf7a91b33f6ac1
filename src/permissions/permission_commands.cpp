/*
 * Answers the permissions screen's commands and holds back quit and relaunch during a recording.
 * The permission commands take their states from permission_gate, read anew on each call, while
 * the steps that block run through core::spawn_blocking so the coroutine is suspended meanwhile.
 * Failures become Outcome::fail with a text. Quit and relaunch end in an exit request on the
 * shared lifecycle, told apart by the exit code.
 */
#include "permissions/permission_commands.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/runtime.hpp"
#include "permissions/permission_items.hpp"
#include "platform/permission_steps.hpp"
#include "shell/exam_window.hpp"
#include "shell/exit_guards.hpp"
#include "shell/log.hpp"

namespace permissions {
namespace {

using shell::Outcome;
using Items = std::expected<std::vector<PermissionItem>, std::string>;

// The ids the system's steps are called with; "notifications" is handled apart by the callers, and
// other ids never reach a step.
bool has_system_step(std::string_view id) { return id == "camera" || id == "screen"; }

boost::asio::awaitable<Outcome> permissions_status() {
  Items items = co_await permission_gate();
  if (!items) co_return Outcome::fail(items.error());
  shell::log_line("permissions", fmt::format("{}", fmt::join(permission_state_words(*items), " ")));
  co_return Outcome::record(*items);
}

boost::asio::awaitable<Outcome> permissions_request(PermissionSteps steps, std::string id) {
  if (has_system_step(id)) {
    // What the step answers is not used: the fresh read below tells.
    auto job = [request = std::move(steps.request), id] { request(id); };
    // The job holds its own copy of the id, because the coroutine still needs it after the wait to
    // find the row.
    auto asked = co_await core::spawn_blocking(std::move(job));
    // Fails only when the job itself failed, not when the user declined; a refusal shows up as the
    // state in the row read below.
    if (!asked) co_return Outcome::fail(asked.error().message);
  } else if (id != "notifications") {
    // Nothing is asked of the notification service: it needs no permission here.
    co_return Outcome::fail("no such permission: " + id);
  }
  Items items = co_await permission_gate();
  if (!items) co_return Outcome::fail(items.error());
  // The answer is the one row asked for, in its new state; for "notifications" this read is the
  // whole command.
  auto it = std::ranges::find(*items, id, &PermissionItem::id);
  if (it == items->end()) co_return Outcome::fail("no card for " + id);
  co_return Outcome::record(*it);
}

boost::asio::awaitable<Outcome> permissions_open_settings(PermissionSteps steps, std::string id) {
  // An id without a settings step answers false rather than an error, so the page can treat it as
  // "nothing was opened".
  if (!has_system_step(id)) co_return Outcome::ok(false);
  auto job = [open = std::move(steps.open_settings), id] { return open(id); };
  auto opened = co_await core::spawn_blocking(std::move(job));
  if (!opened) co_return Outcome::fail(opened.error().message);
  co_return Outcome::ok(*opened);
}

boost::asio::awaitable<Outcome> permissions_required_satisfied() {
  Items items = co_await permission_gate();
  if (!items) co_return Outcome::fail(items.error());
  co_return Outcome::ok(all_required_granted(*items));
}

boost::asio::awaitable<Outcome> app_quit(platform::Lifecycle& lifecycle) {
  // Only a started recording refuses here; the exit-request handling tests the rest.
  if (shell::recording_started()) {
    shell::log_line("permissions", "quit refused while a recording stretch is still open");
    co_return Outcome::fail(std::string(kRecordingStillSending));
  }
  // Success means the exit was requested with code 0; the exit-request handling can still hold it
  // back.
  lifecycle.request_exit(0);
  co_return Outcome::ok();
}

boost::asio::awaitable<Outcome> app_relaunch(platform::Lifecycle& lifecycle) {
  // The refusal and its log line come from guarded_relaunch, so other callers of that function get
  // the same check.
  auto relaunched = guarded_relaunch(lifecycle);
  co_return relaunched ? Outcome::ok() : Outcome::fail(relaunched.error());
}

}  // namespace

PermissionSteps system_steps() {
  return {[](std::string_view id) { platform::request_permission(id); },
          [](std::string_view id) { return platform::open_permission_settings(id); }};
}

bool recording_still_open() { return shell::recording_unfinished(); }

std::expected<void, std::string> guarded_relaunch(platform::Lifecycle& lifecycle) {
  // The test has to come before the exit request: once that is made, this function can no longer
  // refuse.
  if (recording_still_open()) {
    shell::log_line("permissions", "relaunch refused while a recording stretch is still open");
    return std::unexpected(std::string(kRecordingStillSending));
  }
  // The restart differs from a plain quit only by this exit code.
  lifecycle.request_exit(platform::kRestartExitCode);
  return {};
}

std::vector<shell::CommandRow> permission_commands(platform::Lifecycle& lifecycle, PermissionSteps steps) {
  using shell::arg;
  using shell::CommandContext;
  using shell::task;
  // The rows keep this pointer and the running quit and relaunch coroutines a reference, so the
  // lifecycle must outlive both. The steps are copied into the rows and again for each call; a
  // command can therefore move a function out of its copy and leave the row's own usable for the
  // next call.
  platform::Lifecycle* life = &lifecycle;
  return {
      task("permissions_status", [](const CommandContext&) { return permissions_status(); })
          .answers<std::vector<PermissionItem>>(),
      task(
          "permissions_request",
          [steps](const CommandContext&, std::string id) { return permissions_request(steps, std::move(id)); },
          arg<std::string>("id"))
          .answers<PermissionItem>(),
      task(
          "permissions_open_settings",
          [steps](const CommandContext&, std::string id) { return permissions_open_settings(steps, std::move(id)); },
          arg<std::string>("id"))
          .answers<bool>(),
      task("permissions_required_satisfied", [](const CommandContext&) { return permissions_required_satisfied(); })
          .answers<bool>(),
      task("app_quit", [life](const CommandContext&) { return app_quit(*life); }).answers<shell::NoAnswer>(),
      task("app_relaunch", [life](const CommandContext&) { return app_relaunch(*life); }).answers<shell::NoAnswer>(),
  };
}

}  // namespace permissions
