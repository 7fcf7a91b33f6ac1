#pragma once

// Lines the exam log carries for other subsystems: the outcome of session renewals, thinned
// by a per-realm streak of consecutive failures so that a long outage does not flood the log,
// and the details of a recording stretch found left over at launch.
//
// The builders only assemble action and details; `build_line` completes and routes the line.
// None of them fails, reports anything or waits: the streaks' lock is held only for the update.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "exam/log/telemetry.hpp"
#include "net/exam_log_sink.hpp"

namespace exam {

inline constexpr std::string_view kRefreshFailedAction = "Session token refresh failed";

// One more failed renewal of the realm; the 1st, 3rd, 6th and every 10th failure of a streak
// make a line with outcome "retrying" (or "gave-up" when `retrying` is false).
void telemetry_refresh_retrying(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm,
                                net::RefreshTrigger trigger, std::uint16_t status, bool retrying);
// A renewal succeeded: an open streak is closed with a "recovered" line (status 200).
void telemetry_refresh_recovered(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm,
                                 net::RefreshTrigger trigger);
// The renewal ended with the student signed out: closes the streak, always a "signed-out" line.
void telemetry_refresh_event(const std::shared_ptr<ExamLog>& log, net::RenewalRealm realm, net::RefreshTrigger trigger,
                             std::uint16_t status);

// The details of a stretch found left over at launch; an age below 1 s is written as 0.
nlohmann::json telemetry_recording_event(std::string_view slot, std::int64_t age_sec, std::uint64_t parts,
                                         std::uint64_t bytes, std::string_view state, std::string_view outcome);

// What the service client tells the exam log, handed to Net::set_exam_log once the exam log
// runs. The context is kept across sign-out and sign-in (only the streaks close then): it
// belongs to the exam page, and only the page or the exam window's destruction clears it.
// The exam log is held weakly, as the exam log holds the service client.
class ExamLogReports final : public net::ExamLogSink {
 public:
  using ForgetWills = std::function<void(const std::shared_ptr<ExamLog>&, std::vector<std::string> user_ids)>;

  // `forget_wills` deletes a leaving student's wills; none leaves them.
  explicit ExamLogReports(std::weak_ptr<ExamLog> log, ForgetWills forget_wills = {});

  void refresh_retrying(net::RenewalRealm realm, net::RefreshTrigger trigger, std::uint16_t status,
                        bool retrying) override;
  void refresh_recovered(net::RenewalRealm realm, net::RefreshTrigger trigger) override;
  void refresh_event(net::RenewalRealm realm, net::RefreshTrigger trigger, std::uint16_t status) override;
  void upload_now() override;
  void clear_telemetry_context() override {}
  void close_refresh_streaks() override;
  void forget_user_wills(std::vector<std::string> user_ids) override;

 private:
  std::weak_ptr<ExamLog> log_;
  ForgetWills forget_wills_;
};

}  // namespace exam
