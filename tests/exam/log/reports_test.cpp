// Session-renewal lines: one streak of failures per realm, thinned, closed by a recovery or a
// sign-out; and the details of a stretch found left over at launch.

#include <gtest/gtest.h>

#include "exam/log/telemetry_reports.hpp"
#include "lines_fixture.hpp"

namespace {

using linestest::LinesTest;
using net::RefreshTrigger;
using net::RenewalRealm;

class Streaks : public LinesTest {
 protected:
  // The context decides what a line carries: number 2 becomes the brand `dovrani`, and the last
  // argument, 4, shows up in the details as `q`.
  Streaks() { set_context("app-1", 2, "u-7", 4); }

  void fail(int times, RenewalRealm realm = RenewalRealm::hub, bool retrying = true) {
    for (int i = 0; i < times; ++i) exam::telemetry_refresh_retrying(log, realm, RefreshTrigger::on_401, 503, retrying);
  }
  // "refreshAttempt" of every reported line, in the order they were made.
  std::vector<int> attempts() {
    std::vector<int> out;
    for (const auto& r : queued()) out.push_back(r.details.at("refreshAttempt").get<int>());
    return out;
  }
};

// Thinning keeps a long outage from filling the queue: thirty failures leave six lines, and each
// line's attempt number still tells how many came before it.
TEST_F(Streaks, FailuresAreReportedAtOneThreeSixAndEveryTenth) {
  fail(30);
  EXPECT_EQ(attempts(), (std::vector<int>{1, 3, 6, 10, 20, 30}));
}

TEST_F(Streaks, LineCarriesTheContextAndTheRenewalsDetails) {
  // Status 0 goes with a renewal that got no HTTP answer, and `retrying` false is what turns the
  // outcome into `gave-up`.
  exam::telemetry_refresh_retrying(log, RenewalRealm::tenant, RefreshTrigger::on_401, 0, false);
  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r.action, "Session token refresh failed");
  EXPECT_EQ(r.brand, "dovrani");
  EXPECT_EQ(r.user_key, "u-7");
  EXPECT_EQ(r.application, "app-1");
  const nlohmann::json own{{"platform", "desktop"}, {"os", "linux"},       {"trigger", "401"},
                           {"realm", "tenant"},     {"refreshAttempt", 1}, {"status", 0},
                           {"outcome", "gave-up"},  {"streakSec", 0},      {"q", 4}};
  // Only the listed keys are compared, so the line may carry further ones.
  for (const auto& [key, value] : own.items()) EXPECT_EQ(r.details.at(key), value) << key;
}

TEST_F(Streaks, RecoveryClosesTheStreakWithOneLine) {
  exam::telemetry_refresh_recovered(log, RenewalRealm::hub, RefreshTrigger::call);
  EXPECT_TRUE(queued().empty()) << "no streak, no line";

  fail(4);
  exam::telemetry_refresh_recovered(log, RenewalRealm::hub, RefreshTrigger::call);
  exam::telemetry_refresh_recovered(log, RenewalRealm::hub, RefreshTrigger::call);
  fail(1);
  auto rows = queued();
  ASSERT_EQ(rows.size(), 4u);  // failures 1 and 3, the recovery, the next streak's first
  // The renewal that succeeded counts as an attempt: four failures and the success make 5.
  // Failures 2 and 4 left no line, and the second recovery found the streak already closed.
  EXPECT_EQ(rows[2].details.at("refreshAttempt"), 5);
  EXPECT_EQ(rows[2].details.at("status"), 200);
  EXPECT_EQ(rows[2].details.at("outcome"), "recovered");
  EXPECT_EQ(rows[2].details.at("trigger"), "call");
  EXPECT_EQ(rows[3].details.at("refreshAttempt"), 1);
  EXPECT_EQ(rows[3].details.at("streakSec"), 0);
}

TEST_F(Streaks, SignOutAlwaysReportsAndCloses) {
  // A sign-out with no streak open still makes a line, as attempt 1 with a length of 0 seconds,
  // where a recovery in the same state makes none.
  exam::telemetry_refresh_event(log, RenewalRealm::hub, RefreshTrigger::call, 401);
  fail(12);
  exam::telemetry_refresh_event(log, RenewalRealm::hub, RefreshTrigger::call, 401);
  fail(1);
  auto rows = queued();
  ASSERT_EQ(rows.size(), 7u);  // signed-out, 1, 3, 6, 10, signed-out, 1
  EXPECT_EQ(rows[0].details.at("refreshAttempt"), 1);
  EXPECT_EQ(rows[0].details.at("streakSec"), 0);
  EXPECT_EQ(rows[0].details.at("outcome"), "signed-out");
  // Twelve failures and the sign-out itself make 13. It is reported although 13 is not one of the
  // thinned steps, and the failure after it starts again at 1.
  EXPECT_EQ(rows[5].details.at("refreshAttempt"), 13);
  EXPECT_EQ(rows[5].details.at("status"), 401);
  EXPECT_EQ(rows[6].details.at("refreshAttempt"), 1);
}

TEST_F(Streaks, RealmsCountApartAndClosingEndsBoth) {
  fail(2, RenewalRealm::hub);
  fail(1, RenewalRealm::tenant);
  auto s = log->refresh_streaks.copy();
  EXPECT_EQ(s.hub.attempts, 2u);
  EXPECT_EQ(s.tenant.attempts, 1u);

  exam::ExamLogReports reports(log);
  reports.close_refresh_streaks();
  reports.clear_telemetry_context();
  // The method of ExamLogReports leaves the context in place although it shares its name with
  // exam::clear_telemetry_context, which does empty it, as the next test shows.
  EXPECT_TRUE(exam::context_snapshot(*log)) << "a sign-out or sign-in keeps the page's context";
  reports.refresh_retrying(RenewalRealm::hub, RefreshTrigger::on_401, 503, true);
  // The tenant and hub counts stood at 1 and 2; without the closing this failure would be the
  // hub's third and not its first.
  EXPECT_EQ(log->refresh_streaks.copy().hub.attempts, 1u);
  EXPECT_EQ(queued().back().details.at("refreshAttempt"), 1);
}

TEST_F(Streaks, WithoutAContextFailuresAreCountedButNotReported) {
  exam::clear_telemetry_context(*log);
  fail(2);
  EXPECT_TRUE(queued().empty());
  // The count goes on while nothing can be reported. This is failure 3, a step that would normally
  // make a line, but there is no olympiad to file it under, and the line is not made up for later.
  set_context("app-1", std::nullopt, std::nullopt);
  fail(1);
  EXPECT_TRUE(queued().empty()) << "a context without an olympiad reports nothing";
  set_context("app-1", 0, "u-1");
  // Failures 4, 5 and 6 happen with a full context, and of these only 6 is a reporting step.
  fail(3);  // the 6th failure of the streak
  EXPECT_EQ(attempts(), (std::vector<int>{6}));
}

TEST_F(Streaks, AClockMovedBackGivesNoNegativeStreak) {
  // The streak is set to begin an hour in the future with two failures counted. The next one is
  // the third, so it is reported, and its plain difference would be about -3600 seconds.
  log->refresh_streaks.with([](exam::RefreshStreaks& s) { s.hub = {exam::wall_now_ms() + 3600000, 2}; });
  fail(1);
  auto rows = queued();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].details.at("streakSec"), 0);
}

TEST(LeftoverStretch, Details) {
  // An age of -5 is raised to 0, while an empty state is passed on as it is rather than left out.
  EXPECT_EQ(exam::telemetry_recording_event("cam", -5, 3, 900, "", "kept"), (nlohmann::json{{"slot", "cam"},
                                                                                            {"ageSec", 0},
                                                                                            {"parts", 3},
                                                                                            {"bytes", 900},
                                                                                            {"state", ""},
                                                                                            {"outcome", "kept"},
                                                                                            {"sweep", "launch"}}));
  EXPECT_EQ(exam::telemetry_recording_event("cam", 42, 0, 0, "uploading", "resumed").at("ageSec"), 42);
}

}  // namespace
