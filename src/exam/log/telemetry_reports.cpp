#include "exam/log/telemetry_reports.hpp"

#include <optional>
#include <utility>

#include "exam/log/telemetry_lines.hpp"
#include "exam/log/telemetry_upload.hpp"

namespace exam {

namespace {

// What a builder decided under the streaks' lock.
struct DueLine {
  std::uint32_t attempt = 0;
  std::uint16_t status = 0;
  const char* outcome = "";
  std::int64_t streak_sec = 0;
};

RefreshStreak& streak_of(RefreshStreaks& s, net::RenewalRealm realm) {
  return realm == net::RenewalRealm::hub ? s.hub : s.tenant;
}

std::int64_t streak_seconds(std::int64_t now, std::int64_t since) {
  const std::int64_t sec = (now - since) / 1000;
  return sec < 1 ? 0 : sec;
}

bool reported(std::uint32_t count) { return count == 1 || count == 3 || count == 6 || count % 10 == 0; }

void emit_refresh_line(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm, net::RefreshTrigger trigger,
                       const DueLine& due) {
  auto ctx = context_snapshot(*log);
  if (!ctx || !ctx->brand) return;
  Details details = client_details_map();
  details["trigger"] = net::trigger_text(trigger);
  details["realm"] = net::realm_text(realm);
  details["refreshAttempt"] = due.attempt;
  details["status"] = due.status;
  details["outcome"] = due.outcome;
  details["streakSec"] = due.streak_sec;
  details["q"] = ctx->q ? nlohmann::json(*ctx->q) : nlohmann::json(nullptr);
  build_line(log, *ctx->brand, ctx->user_key, ctx->application, std::string(kRefreshFailedAction), std::move(details));
}

}  // namespace

void telemetry_refresh_retrying(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm,
                                net::RefreshTrigger trigger, std::uint16_t status, bool retrying) {
  if (!log) return;
  const std::int64_t now = wall_now_ms();
  auto due = log->refresh_streaks.with([&](RefreshStreaks& s) -> std::optional<DueLine> {
    RefreshStreak& streak = streak_of(s, realm);
    if (!streak.since) streak.since = now;
    const std::uint32_t count = streak.attempts + 1;
    streak.attempts = count;
    if (!reported(count)) return std::nullopt;
    return DueLine{count, status, retrying ? "retrying" : "gave-up", streak_seconds(now, *streak.since)};
  });
  if (due) emit_refresh_line(log, realm, trigger, *due);
}

void telemetry_refresh_recovered(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm,
                                 net::RefreshTrigger trigger) {
  if (!log) return;
  const std::int64_t now = wall_now_ms();
  auto due = log->refresh_streaks.with([&](RefreshStreaks& s) -> std::optional<DueLine> {
    RefreshStreak& streak = streak_of(s, realm);
    if (!streak.since) return std::nullopt;
    DueLine line{streak.attempts + 1, 200, "recovered", streak_seconds(now, *streak.since)};
    streak = RefreshStreak{};
    return line;
  });
  if (due) emit_refresh_line(log, realm, trigger, *due);
}

void telemetry_refresh_event(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm, net::RefreshTrigger trigger,
                             std::uint16_t status) {
  if (!log) return;
  const std::int64_t now = wall_now_ms();
  DueLine due = log->refresh_streaks.with([&](RefreshStreaks& s) {
    RefreshStreak& streak = streak_of(s, realm);
    DueLine line{streak.attempts + 1, status, "signed-out", streak.since ? streak_seconds(now, *streak.since) : 0};
    streak = RefreshStreak{};
    return line;
  });
  emit_refresh_line(log, realm, trigger, due);
}

nlohmann::json telemetry_recording_event(std::string_view slot, std::int64_t age_sec, std::uint64_t parts,
                                         std::uint64_t bytes, std::string_view state, std::string_view outcome) {
  return nlohmann::json{{"slot", slot},     {"ageSec", age_sec < 1 ? 0 : age_sec},
                        {"parts", parts},   {"bytes", bytes},
                        {"state", state},   {"outcome", outcome},
                        {"sweep", "launch"}};
}

ExamLogReports::ExamLogReports(std::weak_ptr<ExamLog> log, ForgetWills forget_wills)
    : log_(std::move(log)), forget_wills_(std::move(forget_wills)) {}

void ExamLogReports::refresh_retrying(net::RenewalRealm realm, net::RefreshTrigger trigger, std::uint16_t status,
                                      bool retrying) {
  telemetry_refresh_retrying(log_.lock(), realm, trigger, status, retrying);
}

void ExamLogReports::refresh_recovered(net::RenewalRealm realm, net::RefreshTrigger trigger) {
  telemetry_refresh_recovered(log_.lock(), realm, trigger);
}

void ExamLogReports::refresh_event(net::RenewalRealm realm, net::RefreshTrigger trigger, std::uint16_t status) {
  telemetry_refresh_event(log_.lock(), realm, trigger, status);
}

void ExamLogReports::upload_now() {
  if (auto log = log_.lock()) start_upload_run(std::move(log), true);
}

void ExamLogReports::close_refresh_streaks() {
  if (auto log = log_.lock()) exam::close_refresh_streaks(*log);
}

void ExamLogReports::forget_user_wills(std::vector<std::string> user_ids) {
  auto log = log_.lock();
  if (log && forget_wills_) forget_wills_(log, std::move(user_ids));
}

}  // namespace exam
