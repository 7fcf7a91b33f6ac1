// The end of a recording: the finish hands every running stretch to its retirement and
// answers per slot within its bound; the teardown and dropped-parts reports; what a quit
// waits for.
#include "record/recorder/finish.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "engine_fixture.hpp"
#include "record/recorder/recorder_commands.hpp"

namespace enginetest {
namespace {

using namespace std::chrono_literals;
using record::DeviceKind;
namespace st = record::slot_state;
namespace fs = std::filesystem;

class FinishTest : public EngineTest {
 protected:
  // The engine's 90 s bound on a finish is 22.5 s here, far above what a finish that should
  // answer within it takes, on a loaded machine too.
  static constexpr double kPatient = 4;
  // The children keep writing: on the fast clock a quiet one would fail at the stall bound.
  explicit FinishTest(double faster = kPatient) : EngineTest(faster) { default_script.chunks = 1 << 20; }
  // Both slots recording, their first parts sent.
  void record_both() {
    prepare({{"cam-1", DeviceKind::integrated}, {"screen", DeviceKind::screen}});
    auto started = run(record::start_recording(recorder));
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(eventually([&] { return slot_is<st::Recording>("cam-1") && slot_is<st::Recording>("screen"); }));
  }
  nlohmann::json finish(std::optional<std::string> kind) { return run(record::finish_slot(recorder, std::move(kind))); }
  std::vector<nlohmann::json> log_lines(std::string_view action) {
    std::vector<nlohmann::json> out;
    for (const auto& r : fake.requests())
      if (r.path == "/api/utils/log/set") {
        auto body = nlohmann::json::parse(r.body);
        if (body.value("action", "") == action) out.push_back(body);
      }
    return out;
  }
  fs::path stretch_dir(const std::string& slot, const std::string& session) {
    return dir / "data" / "Recording" / "app-1" / slot / session;
  }
  std::optional<record::SlotProgress> outcome_of(const std::string& slot) {
    for (const auto& v : snapshot().slots)
      if (v.id == slot) return v.finalize;
    return std::nullopt;
  }
};

// The bound at 4.5 s, for the finishes that outlast it; a finalize the service holds until
// the test lets it answer, so a slow finalize lasts as long as the test needs it to and no
// longer.
class ShortBoundFinishTest : public FinishTest {
 protected:
  ShortBoundFinishTest() : FinishTest(kFaster) {}
  ~ShortBoundFinishTest() override { let_finalize_answer(); }  // the fake's stop waits for it

  void hold_finalize() {
    fake.on("POST", "/api/file/recording/v1/session/finalize", [this](const fakes::Recorded&) {
      std::unique_lock l(held_lock_);
      held_cv_.wait(l, [this] { return finalize_answers_; });
      return fakes::Reply::json(200, {{"status", "completed"}, {"bytes", 1}, {"parts", 1}, {"dropped", 0}});
    });
  }
  void let_finalize_answer() {
    std::lock_guard l(held_lock_);
    finalize_answers_ = true;
    held_cv_.notify_all();
  }

 private:
  std::mutex held_lock_;
  std::condition_variable held_cv_;
  bool finalize_answers_ = false;
};

// On the real clock, so the quiet fake children do not fail at the stall bound before the
// finish; the stream is compared whole.
class RealTimeFinishTest : public FinishTest {
 protected:
  RealTimeFinishTest() : FinishTest(1.0) { default_script.chunks = 6; }
};

TEST_F(RealTimeFinishTest, HandInDeliversEveryByteAndAnswersOncePerSlot) {
  record_both();
  const auto answer = finish("hand-in");

  ASSERT_EQ(answer.size(), 2u) << answer.dump();
  for (const std::string slot : {"cam-1", "screen"}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(answer[slot].value("status", ""), "completed") << answer.dump();
    const std::string session = slot + "-s1";
    // The last bytes were sealed into a part at the close: the parts are the whole stream.
    std::string stream;
    {
      std::lock_guard g(lock);
      for (int n = 1; stored.contains("part=" + session + "-" + std::to_string(n)); ++n)
        stream += stored["part=" + session + "-" + std::to_string(n)];
    }
    EXPECT_TRUE(stream == emitted->of(slot))
        << "storage holds " << stream.size() << " bytes, the child wrote " << emitted->of(slot).size();
    EXPECT_FALSE(fs::exists(stretch_dir(slot, session))) << "the delivered stretch leaves the disk";
    EXPECT_TRUE(slot_is<st::Draining>(slot));
    auto outcome = outcome_of(slot);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, "completed");
  }
  EXPECT_FALSE(recorder->recording_active->load());
  EXPECT_FALSE(recorder->keep_awake_held());
  EXPECT_FALSE(recorder->is_busy());
  EXPECT_EQ(recorder->open_stretch_count(), 0u);
  EXPECT_TRUE(log_lines(record::kTornDownEvent).empty()) << "a hand-in is no teardown";
}

TEST_F(FinishTest, OnlyATeardownOfRecordingSlotsIsReported) {
  struct Case {
    std::optional<std::string> kind;
    std::size_t reports;
  };
  for (const Case& c : {Case{"hand-in", 0}, Case{std::nullopt, 0}, Case{"leave", 0}, Case{"teardown", 1}}) {
    SCOPED_TRACE(c.kind.value_or("no kind"));
    fake.clear_requests();
    record_both();
    (void)finish(c.kind);
    const auto lines = log_lines(record::kTornDownEvent);
    ASSERT_EQ(lines.size(), c.reports);
    if (c.reports) {
      EXPECT_EQ(lines[0]["details"]["slots"], 2);
      EXPECT_EQ(lines[0]["details"]["recording"], "cam-1,screen");
    }
  }
}

TEST_F(FinishTest, NothingRunningAnswersEmptyAndStillPublishes) {
  const auto before = named("recording:state").size();
  EXPECT_EQ(finish("teardown"), nlohmann::json::object());
  EXPECT_EQ(named("recording:state").size(), before + 1);
  EXPECT_TRUE(log_lines(record::kTornDownEvent).empty());
  EXPECT_EQ(recorder->generation.load(), 1u);
}

TEST_F(FinishTest, DroppedPartsAreReportedWithTheAnswersNumbers) {
  fake.on("POST", "/api/file/recording/v1/session/finalize",
          fakes::Reply::json(200, {{"status", "completed"}, {"bytes", 40000}, {"parts", 40}, {"dropped", 3}}));
  record_both();
  const auto answer = finish("hand-in");
  const auto screen = answer.value("screen", nlohmann::json::object());
  EXPECT_EQ(screen.value("dropped", -1), 3) << answer.dump();
  EXPECT_EQ(screen.value("parts", -1), 40) << answer.dump();
  const auto lines = log_lines(record::kPartsDroppedEvent);
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line["details"]["dropped"], 3);
    EXPECT_EQ(line["details"]["parts"], 40);
  }
}

TEST_F(FinishTest, AFinalizeRefusedForThisIdentityIsTheSlotsError) {
  fake.on("POST", "/api/file/recording/v1/session/finalize", fakes::Reply::json(403, {{"message", "not yours"}}));
  record_both();
  const auto answer = finish("hand-in");
  EXPECT_EQ(answer["screen"]["status"], "error");
  auto outcome = outcome_of("screen");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->status, "error");
  EXPECT_EQ(outcome->bytes, 0u);
  EXPECT_TRUE(outcome->message);
  EXPECT_EQ(recorder->open_stretch_count(), 0u) << "a refusal is not tried again";
}

TEST_F(ShortBoundFinishTest, AFinalizeSlowerThanTheBoundAnswersSendingAndLandsOnTheCardLater) {
  // The engine's 90 s are 4.5 s here; the finalize answers only after the finish has.
  hold_finalize();
  record_both();
  const auto answer = finish("hand-in");
  for (const std::string slot : {"cam-1", "screen"}) {
    EXPECT_EQ(answer[slot], (nlohmann::json{{"status", "sending"}, {"message", record::kStillSendingText}}))
        << answer.dump();
  }
  EXPECT_FALSE(outcome_of("screen"));
  let_finalize_answer();
  ASSERT_TRUE(eventually([&] { return outcome_of("screen") && outcome_of("cam-1"); }));
  EXPECT_EQ(outcome_of("screen")->status, "completed");
}

TEST_F(ShortBoundFinishTest, AQuitWaitsForWhatIsRecordingOrOnlyFinalising) {
  EXPECT_FALSE(run(record::quit_held_up(*recorder, true))) << "idle: nothing holds a quit";
  record_both();
  EXPECT_TRUE(run(record::quit_held_up(*recorder, false))) << "a recording holds every quit";

  // A finalize that hangs: the data is sent, only the finalize is left.
  hold_finalize();
  std::thread finisher([&] { (void)finish("teardown"); });
  ASSERT_TRUE(eventually([&] { return !recorder->recording_active->load() && recorder->handing_over.load() == 0; }));
  // While the finish holds the stretches, a quit sees them.
  EXPECT_TRUE(run(record::quit_held_up(*recorder, true)))
      << recorder->open_stretch_count() << " in flight, active " << recorder->recording_active->load();
  // Once every part is sent, a finish that only finalises is waited for even by "quit anyway".
  EXPECT_TRUE(eventually([&] { return run(record::quit_held_up(*recorder, false)); }));
  let_finalize_answer();
  finisher.join();
  EXPECT_TRUE(eventually([&] { return !run(record::quit_held_up(*recorder, true)); }));
}

}  // namespace
}  // namespace enginetest
