// The part-upload task: when it stops, how it paces itself and when it forces a report. Its
// clock moves only by the pauses it takes.

#include <gtest/gtest.h>

#include "fakes/manual_clock.hpp"
#include "record/upload/part_upload_task.hpp"
#include "stretch_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using uploadtest::StretchTest;

class TaskTest : public StretchTest {
 protected:
  std::shared_ptr<std::atomic<bool>> keep = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<fakes::ManualClock> task_clock = std::make_shared<fakes::ManualClock>();
  std::size_t stop_after = 100;  // pauses

  void run_task() {
    sign_in();
    record::upload::PartUploadTask t;
    t.keep_uploading = keep;
    t.server_session_gone = gone;
    t.stretch = stretch;
    t.context = shared_context();
    t.storage = storage_client;
    t.clock = task_clock;
    task_clock->during_sleep = [this]() -> boost::asio::awaitable<void> {
      if (pauses().size() >= stop_after) keep->store(false);
      co_return;
    };
    run(record::upload::part_upload_task(std::move(t)));
  }
  std::vector<std::chrono::milliseconds> pauses() const { return task_clock->sleeps(); }
};

TEST_F(TaskTest, ClearedFlagEndsTheTaskBeforeAnyPass) {
  add_part(1, "bytes");
  keep->store(false);
  run_task();
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(pauses().empty());
}

TEST_F(TaskTest, GoneSessionSetsTheFlagAndEndsWithoutAReport) {
  add_part(1, "bytes");
  add_uploaded(2);
  fake.on("POST", "/api/file/recording/v1/session/parts/presign", fakes::Reply::json(409, {{"message", "closed"}}));
  run_task();
  EXPECT_TRUE(gone->load());
  EXPECT_TRUE(fake.requests_to("/api/file/recording/v1/session/parts/report").empty());
  EXPECT_TRUE(pauses().empty());
}

TEST_F(TaskTest, WaitsGrowTo2sAndProgressResetsThem) {
  stop_after = 14;
  add_part(1, "bytes", true, std::numeric_limits<std::int64_t>::max());  // never due: every pass waits
  run_task();
  std::vector<std::chrono::milliseconds> want{200ms,  400ms,  600ms,  800ms,  1000ms, 1200ms, 1400ms,
                                              1600ms, 1800ms, 2000ms, 2000ms, 2000ms, 2000ms, 2000ms};
  EXPECT_EQ(pauses(), want);
  EXPECT_TRUE(record::upload::wait_pause(1) == 200ms && record::upload::wait_pause(4'000'000'000u) == 2000ms);
}

TEST_F(TaskTest, ProgressPausesBrieflyAndRestartsTheCount) {
  stop_after = 3;
  add_part(1, "bytes");
  presign_parts_to_fake();
  storage_takes(1, "\"e\"");
  run_task();
  ASSERT_EQ(pauses().size(), 3u);
  EXPECT_EQ(pauses()[0], 50ms);
  EXPECT_EQ(pauses()[1], 200ms);
}

TEST_F(TaskTest, WaitingPartsAreReportedOnceTheIntervalHasPassed) {
  reports_accepted();
  for (std::uint32_t n = 1; n <= 3; ++n) add_uploaded(n);
  stop_after = 12;  // the pauses add up to 4.2 s after the 6th wait and 5.6 s after the 7th
  run_task();
  auto reports = fake.requests_to("/api/file/recording/v1/session/parts/report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(reports[0].body).at("parts").size(), 3u);
}

TEST_F(TaskTest, AFullBatchIsReportedAtOnce) {
  reports_accepted();
  for (std::uint32_t n = 1; n <= 25; ++n) add_uploaded(n);
  stop_after = 1;
  run_task();
  EXPECT_EQ(fake.requests_to("/api/file/recording/v1/session/parts/report").size(), 1u);
}

}  // namespace
