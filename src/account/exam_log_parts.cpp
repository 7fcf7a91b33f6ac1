/*
 * Counts and removes what the exam log holds, on disk and in memory. With a registered ExamLog the
 * work is a job given to run_and_wait: it handles the store under store_lock first, then the held
 * rows and lines, and replies with the combined result. Without one, only the telemetry folder is
 * handled, through spawn_blocking.
 */
#include "account/exam_log_parts.hpp"

#include <set>

#include "core/path_segment.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "exam/log/telemetry.hpp"

namespace account {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTelemetryFolder = "telemetry";

// Turns an empty application into none, so a handed line without one is never matched by
// application.
std::optional<std::string> named(const std::string& application) {
  if (application.empty()) return std::nullopt;
  return application;
}

// Drops the lines the exam log holds in memory for the applications or users; answers how many.
std::uint64_t drop_held_lines(exam::ExamLog& log, const std::set<std::string>& apps,
                              const std::set<std::string>& users) {
  // One match is enough: a row of another application still goes if its user key is listed, and a
  // row with neither value stays.
  auto matches = [&](const std::optional<std::string>& app, const std::optional<std::string>& user) {
    return (app && apps.contains(*app)) || (user && users.contains(*user));
  };
  std::uint64_t dropped = 0;
  log.memory_rows.with([&](std::vector<exam::Row>& rows) {
    dropped += std::erase_if(rows, [&](const exam::Row& r) { return matches(r.application, r.user_key); });
  });
  log.handed_lines.with([&](std::map<std::string, exam::HandedLine>& lines) {
    dropped += std::erase_if(
        lines, [&](const auto& entry) { return matches(named(entry.second.application), entry.second.user_key); });
  });
  return dropped;
}

}  // namespace

boost::asio::awaitable<exam::PendingSummary> exam_log_summary(fs::path data_dir) {
  if (auto log = core::find_object<exam::ExamLog>()) {
    auto job = [log](exam::Reply<exam::PendingSummary> reply) {
      exam::PendingSummary summary;
      {
        // The inner block releases store_lock before the in-memory rows are touched, so the two
        // locks are not held together here.
        std::lock_guard store(log->store_lock);
        summary = exam::pending_summary(log->root);
      }
      // Walks a copy, so the rows are not locked while the summary grows.
      for (const auto& row : log->memory_rows.copy()) summary.lines.push_back({row.brand, row.application});
      log->handed_lines.with([&](const std::map<std::string, exam::HandedLine>& lines) {
        for (const auto& [ref, line] : lines)
          summary.lines.push_back({std::string(net::brand_slug(line.brand)), named(line.application)});
      });
      reply.send(std::move(summary));
    };
    auto summary = co_await log->run_and_wait<exam::PendingSummary>(std::move(job));
    co_return summary ? std::move(*summary) : exam::PendingSummary{};
  }
  auto job = [root = data_dir / kTelemetryFolder] { return exam::pending_summary(root); };
  auto summary = co_await core::spawn_blocking(std::move(job));
  co_return summary ? std::move(*summary) : exam::PendingSummary{};
}

boost::asio::awaitable<std::uint64_t> exam_log_forget(fs::path data_dir, std::vector<std::string> application_ids,
                                                      std::vector<std::string> user_ids) {
  if (auto log = core::find_object<exam::ExamLog>()) {
    auto job = [log, apps = std::move(application_ids), users = std::move(user_ids)](exam::Reply<std::uint64_t> reply) {
      std::uint64_t removed = 0;
      {
        std::lock_guard store(log->store_lock);
        removed = exam::forget_applications(log->root, apps, users);
      }
      std::set<std::string> app_set;
      core::is_path_segment(apps, app_set);
      std::set<std::string> user_set;
      // An empty key is left out; otherwise it would match held lines whose user key is present
      // but empty.
      for (const auto& u : users)
        if (!u.empty()) user_set.insert(u);
      // Adds held lines to the count from the store, so 2 from the store and 3 held lines give 5.
      removed += drop_held_lines(*log, app_set, user_set);
      reply.send(removed);
    };
    auto removed = co_await log->run_and_wait<std::uint64_t>(std::move(job));
    // A job that yields no reply counts as 0 removed, the same as finding nothing.
    co_return removed.value_or(0);
  }
  auto job = [root = data_dir / kTelemetryFolder, apps = std::move(application_ids), users = std::move(user_ids)] {
    return exam::forget_applications(root, apps, users);
  };
  auto removed = co_await core::spawn_blocking(std::move(job));
  co_return removed.value_or(0);
}

}  // namespace account
