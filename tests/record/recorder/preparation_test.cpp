/*
 * Tests how a recording preparation scores the machine, builds its slots and publishes its state.
 * The scoring and the probe report are called as plain functions; the other tests go through a
 * fixture whose hooks answer for displays, devices, encoder, timer and upload from its own
 * members. A test sets those members, calls prepare_with, then compares the returned snapshot, the
 * emitted events and the preparation stored in the recorder. The recorder lasts for the whole
 * test, so a second call meets what the first one left.
 */
#include "record/recorder/preparation.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "record/recorder/recorder_fixture.hpp"

namespace {

using namespace record;
namespace st = record::slot_state;
using recorder_test::RecorderTest;

// The expected scores fit two points at most for each of drift, ratio and upload, less one for
// every source after the first and one for a screen. Camera and screen give 6 - 1 - 1 = 4; five
// sources with a screen and nothing earned give 0 - 4 - 1 = -5, so the score is not held at zero.
// One or two processors or an unmeasured upload force the economy tier but leave the score as
// counted.
TEST(TierScore, PointsPenaltiesAndForcedEconomy) {
  struct Case {
    const char* name;
    TierInputs in;
    TierScore out;
  };
  auto in = [](double drift, double ratio, double up, int sources, unsigned cpus, bool screen, bool unmeasured) {
    return TierInputs{drift, ratio, up, sources, cpus, screen, unmeasured};
  };
  // Ordered comparisons with NaN come out false, and its row requires that such a measurement
  // earns no point.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"best, one camera", in(1, 1, 5000, 1, 8, false, false), {QualityTier::high, 6}},
      {"camera and screen", in(1, 1, 5000, 2, 8, true, false), {QualityTier::balanced, 4}},
      {"thresholds", in(9.99, 0.6, 1000, 1, 8, false, false), {QualityTier::balanced, 4}},
      {"drift 10 ratio 0.9 up 3000", in(10, 0.9, 3000, 1, 0, false, false), {QualityTier::high, 5}},
      {"drift 30", in(30, 0, 0, 1, 8, false, false), {QualityTier::economy, 0}},
      {"two processors", in(1, 1, 5000, 1, 2, false, false), {QualityTier::economy, 6}},
      {"one processor", in(1, 1, 5000, 1, 1, false, false), {QualityTier::economy, 6}},
      {"upload unmeasured", in(1, 1, 9999, 1, 8, false, true), {QualityTier::economy, 4}},
      {"negative score", in(50, 0, 0, 5, 8, true, false), {QualityTier::economy, -5}},
      {"nan earns nothing", in(nan, nan, nan, 1, 8, false, false), {QualityTier::economy, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(tier_score(c.in), c.out) << c.name;
}

TEST(ProbeReport, NullsForUnmeasuredAndNotFinite) {
  // Null has two causes here: the drift is infinite, which JSON cannot write as a number, and the
  // upload is a plain 0 with its unmeasured flag set.
  TierInputs in{std::numeric_limits<double>::infinity(), 0.5, 0, 1, 4, false, true};
  auto r = probe_report({QualityTier::economy, 1}, in);
  EXPECT_EQ(r, nlohmann::json::parse(
                   R"({"tier":"economy","score":1,"upstreamKbps":null,"timerDriftMs":null,"fpsRatio":0.5})"));
}

class Prepare : public RecorderTest {
 protected:
  // The hooks capture this and read the members when called, so a test can change displays,
  // devices or upstream between two preparations.
  Prepare() {
    deps.displays = [this] { return displays; };
    deps.devices = [this] { return devices; };
    deps.encoder = [this]() -> std::expected<double, std::string> {
      if (encoder_throws) throw std::runtime_error("boom");
      return encoder;
    };
    deps.processors = [] { return 8u; };
    deps.timer_drift = []() -> boost::asio::awaitable<double> { co_return 1.0; };
    deps.upstream = [this](std::string, net::Brand brand) -> boost::asio::awaitable<std::optional<double>> {
      upstream_brand = brand;
      co_return upstream;
    };
  }

  std::expected<RecorderSnapshot, std::string> prepare_with(PrepareArgs args) {
    return run(prepare_recording(*recorder_, std::move(args), deps));
  }
  PrepareArgs args(std::string org = "caskene") {
    PrepareArgs a;
    a.application_id = "app-1";
    a.organization = std::move(org);
    return a;
  }

  PrepareDeps deps;
  DisplayCount displays{{"HDMI-1"}, 1, true};
  std::vector<CaptureDevice> devices = {{"/dev/video0", "Integrated Camera", DeviceKind::integrated},
                                        {"desktop", "Your whole screen", DeviceKind::screen}};
  std::expected<double, std::string> encoder = 1.0;
  bool encoder_throws = false;
  std::optional<double> upstream = 5000;
  // Empty until the upload hook runs, so it also shows whether the hook ran.
  std::optional<net::Brand> upstream_brand;
};

// A refusal must come before the slots are replaced or an event goes out, so cam-9 is still the
// one slot after both. The events are checked before the last call, because that one is accepted.
TEST_F(Prepare, RefusalsLeaveTheEngineAsItWas) {
  slots({{"cam-9", st::Idle{}}});
  EXPECT_EQ(prepare_with(args("nowhere")).error(), "this build has no host for the olympiad 'nowhere'");

  displays = {{"HDMI-1", "DP-2"}, 2, true};
  EXPECT_EQ(prepare_with(args()).error(), std::string(kSecondDisplayText));
  auto kept = run(recorder_->context());
  ASSERT_EQ(kept.slots.size(), 1u);
  EXPECT_EQ(kept.slots[0].id, "cam-9");
  EXPECT_TRUE(events_->all().empty());

  // A window system that cannot count is one display.
  displays = {{}, 1, false};
  EXPECT_TRUE(prepare_with(args()));
}

TEST_F(Prepare, RefusedWhileAStretchRuns) {
  auto job = [this]() -> boost::asio::awaitable<void> {
    auto guard = co_await recorder_->state_lock.lock();
    Preparation p;
    p.application_id = "old";
    // An empty RunningStretch will do: the entry in the map is what counts as running.
    p.running.emplace("screen", RunningStretch{});
    recorder_->state.preparation = std::move(p);
  };
  run(job());
  displays = {{"a", "b"}, 2, true};  // not even counted
  EXPECT_EQ(prepare_with(args()).error(), std::string(kAlreadyRunningText));
}

TEST_F(Prepare, BuildsSlotsMeasuresAndPublishesTwice) {
  auto a = args();
  a.camera_count = 2;
  auto s = prepare_with(std::move(a));
  ASSERT_TRUE(s) << s.error();
  ASSERT_EQ(s->slots.size(), 3u);
  EXPECT_EQ(s->slots[0].device_id, "/dev/video0");
  EXPECT_EQ(s->slots[2].id, "screen");
  EXPECT_EQ(s->application_id, "app-1");
  // One camera slot too many and the screen: penalty 3 on 6 points.
  EXPECT_EQ(s->tier, "balanced");
  // All three slots count as sources, even cam-2 without a device: two after the first cost 2 and
  // the screen costs 1, so 6 - 3 = 3.
  EXPECT_EQ(s->score, 3);
  EXPECT_EQ(upstream_brand, 1);

  auto states = events_->named("recording:state");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].payload["slots"].size(), 3u);
  // Written by the snapshot's own writer: its fields in their declared order, not sorted.
  EXPECT_TRUE(states[1].text.starts_with(R"({"slots":[{)")) << states[1].text;
  EXPECT_NE(states[1].text.find(R"("tier":"balanced","score":3,)"), std::string::npos) << states[1].text;
  EXPECT_TRUE(states[0].payload["tier"].is_null());  // the first still shows the previous preparation
  EXPECT_EQ(states[1].payload["tier"], "balanced");

  // The preparation is copied out under the lock, so the checks below need no lock. The closure
  // must outlive the coroutine, because its captures live in the closure and not in the coroutine
  // frame.
  auto job = [this]() -> boost::asio::awaitable<Preparation> {
    auto guard = co_await recorder_->state_lock.lock();
    co_return *recorder_->state.preparation;
  };
  auto p = run(job());
  EXPECT_EQ(p.sources.size(), 2u);  // cam-2 has no device
  EXPECT_EQ(p.sources.at("screen").id, "desktop");
  EXPECT_EQ(p.record_start_ms, 0);
  EXPECT_EQ(p.probe["upstreamKbps"], 5000.0);
  EXPECT_EQ(p.probe["tier"], "balanced");
}

// A preparation publishes two events, so index 2 is the first event of the second one.
TEST_F(Prepare, SecondPreparationFirstShowsThePreviousTier) {
  ASSERT_TRUE(prepare_with(args()));
  upstream.reset();
  auto s = prepare_with(args());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tier, "economy");  // an unmeasured upload forces it
  auto states = events_->named("recording:state");
  ASSERT_EQ(states.size(), 4u);
  EXPECT_EQ(states[2].payload["tier"], "balanced");
  EXPECT_FALSE(states[2].payload["recordStarted"].get<bool>());
}

// With neither camera nor encoder the encoder's reason wins, and the missing camera is named only
// once the encoder works again. A hook that throws becomes a fixed text, and the preparation still
// returns a snapshot.
TEST_F(Prepare, UnusableFfmpegMakesEverySlotUnavailable) {
  devices.clear();
  encoder = std::unexpected(std::string("capture is unavailable: no FFmpeg here"));
  auto s = prepare_with(args());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->unavailable, "capture is unavailable: no FFmpeg here");
  for (const auto& slot : s->slots)
    EXPECT_EQ(slot.state, SlotState(st::Unavailable{"capture is unavailable: no FFmpeg here", std::nullopt}))
        << slot.id;

  encoder_throws = true;
  auto again = prepare_with(args());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unavailable, std::string(kBenchmarkFailedText));

  encoder_throws = false;
  encoder = 1.0;
  auto fine = prepare_with(args());
  EXPECT_FALSE(fine->unavailable);  // cleared by a preparation that can record
  EXPECT_EQ(fine->slots[0].state, SlotState(st::Unavailable{"This machine has no camera.", std::nullopt}));
}

TEST_F(Prepare, AWaylandSessionCannotRecordTheScreen) {
  const struct {
    const char* session;
    bool recordable;
  } cases[] = {{"wayland", false}, {"x11", true}, {"unspecified", true}, {"windows", true}};
  for (const auto& c : cases) {
    // The hook refers to this round's c, and the next round replaces it before preparing again.
    deps.session_type = [&c] { return std::string(c.session); };
    auto s = prepare_with(args());
    ASSERT_TRUE(s) << c.session;
    ASSERT_EQ(s->slots.back().id, "screen");
    const auto& screen = s->slots.back();
    if (c.recordable) {
      EXPECT_EQ(screen.state, SlotState(st::Idle{})) << c.session;
      EXPECT_EQ(screen.device_id, "desktop") << c.session;
    } else {
      // No settings page helps: the pages call the screen unsupported.
      EXPECT_EQ(screen.state, SlotState(st::Unavailable{std::string(kWaylandScreenText), std::nullopt}));
      EXPECT_FALSE(screen.device_id);
    }
    EXPECT_EQ(s->slots[0].state, SlotState(st::Idle{})) << "the camera records either way";
  }
}

TEST_F(Prepare, ScreenLeftOutOnRequest) {
  auto a = args();
  a.require_screen = false;
  // The list sets both the number of slots and their labels. A blank label is replaced by one with
  // the slot's position counted from one.
  a.camera_slots = {{"Front"}, {" "}};
  auto s = prepare_with(std::move(a));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->slots.size(), 2u);
  EXPECT_EQ(s->slots[0].label, "Front");
  EXPECT_EQ(s->slots[1].label, "Camera 2");
}

}  // namespace
