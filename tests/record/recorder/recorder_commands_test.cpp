/*
 * Tests the recorder's commands, first as functions on a recorder and then as rows called through
 * the bridge. Slots and preparations are written straight into the recorder, a command runs, and
 * the test checks its answer, the slots and the emitted events. Hooks stand in for part counting,
 * the capture program, the device list, the restart and the settings page. Preparations are
 * written under the recorder's state lock, and slots through with_slots or the fixture's helper.
 * The row tests also use the object registry, which is shared by the whole process and therefore
 * cleared around each of them.
 */
#include "record/recorder/recorder_commands.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "core/registry.hpp"
#include "core/time.hpp"
#include "record/recorder/camera_choice.hpp"
#include "record/recorder/preview_commands.hpp"
#include "record/recorder/recorder_fixture.hpp"
#include "record/store/journal.hpp"
#include "record/store/stretch.hpp"
#include "shell/bridge.hpp"
#include "shell/guard_sources.hpp"

namespace {

using namespace record;
namespace st = record::slot_state;
using recorder_test::RecorderTest;

// A stretch handle that stands for its part counts; only the tally hook looks behind it.
StretchRef stretch_counting(PartTally parts) {
  // The returned pointer shares ownership of the counts but has the type of a stretch. It must be
  // cast back to PartTally before use, since no SharedStretch exists at that address.
  auto counts = std::make_shared<PartTally>(parts);
  return StretchRef(counts, reinterpret_cast<store::SharedStretch*>(counts.get()));
}

const std::string kPreviewJpeg = std::string("\xFF\xD8", 2) + "pic" + std::string("\xFF\xD9", 2);

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A capture source that starts nothing and reports itself as running, so that a slot holding it
// counts as having a preview.
class RunningPreview : public CaptureSource {
 public:
  std::expected<void, CaptureError> sidecar_spawn(const CaptureParams&, OutputSink, const EncoderChooser&) override {
    return {};
  }
  void sidecar_quit() override {}
  bool sidecar_is_running() const override { return true; }
  std::optional<std::string> sidecar_stderr_tail() const override { return std::nullopt; }
  std::optional<std::string> sidecar_failure() const override { return std::nullopt; }
};

// The order of the cases matters: the refusals come first and change nothing, and the one skip
// that succeeds comes last. It is allowed because the screen is still in use. A slot already
// skipped and an unknown slot get the same text as the last source.
TEST_F(RecorderTest, SkipRulesAndTheirTexts) {
  slots({{"cam-1", st::Failed{"x"}}, {"cam-2", st::Skipped{}}, {"screen", st::Recording{}}});
  struct Case {
    const char* slot;
    std::optional<std::string_view> refusal;
  };
  const std::vector<Case> cases = {
      {"screen", kSkipRecordingText},
      {"cam-2", kSkipLastText},
      {"cam-9", kSkipLastText},
      {"cam-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = run(skip_slot(*recorder_, c.slot));
    if (c.refusal) {
      EXPECT_EQ(s.error(), *c.refusal) << c.slot;
    } else {
      ASSERT_TRUE(s) << c.slot;
      EXPECT_EQ(s->slots[0].state, SlotState(st::Skipped{}));
    }
  }
  EXPECT_EQ(events_->named("recording:state").size(), 1u) << "refusals emit nothing";

  // Now every slot is skipped, so cam-1 is refused although it was the allowed case before. This
  // direct change emits no event, which is why the total at the end is two: one skip and one
  // unskip.
  recorder_->with_slots([](SlotMap& m) { m.set_slot_state("screen", st::Skipped{}); });
  EXPECT_EQ(run(skip_slot(*recorder_, "cam-1")).error(), std::string(kSkipLastText));
  auto back = run(unskip_slot(*recorder_, "cam-2"));
  EXPECT_EQ(back.slots[1].state, SlotState(st::Idle{}));
  EXPECT_FALSE(back.slots[1].can_skip) << "the only source that is not skipped";
  EXPECT_EQ(events_->named("recording:state").size(), 2u);
}

TEST_F(RecorderTest, UploadTotalsCountRunningAndSetAsideStretches) {
  RecorderHooks hooks;
  // The hook undoes the cast made by stretch_counting, so every stretch in this test has to come
  // from there.
  hooks.tally = [](StretchRef s) -> boost::asio::awaitable<PartTally> {
    co_return *reinterpret_cast<PartTally*>(s.get());
  };
  recorder_ = make_recorder(std::move(hooks));
  recorder_->sweep->sweep_pending.store(true);
  auto none = run(upload_totals(*recorder_));
  // Comparing the text also fixes the order of the fields. Sweeping follows its own flag and is
  // true even with nothing prepared and no parts.
  EXPECT_EQ(core::json::to_text(none), R"({"total":0,"uploaded":0,"pending":false,"sweeping":true})");

  auto job = [this]() -> boost::asio::awaitable<void> {
    auto guard = co_await recorder_->state_lock.lock();
    Preparation p;
    auto a = stretch_counting({3, 2});
    auto b = stretch_counting({1, 1});
    // The running stretch adds 3 parts with 2 sent, the one set aside 1 with 1 sent: together 4
    // and 3. Pending is true because one part is still to go.
    p.running.emplace("screen", RunningStretch{"s1", a, {}, nullptr});
    p.set_aside.push_back(b);
    recorder_->state.preparation = std::move(p);
  };
  run(job());
  recorder_->sweep->sweep_pending.store(false);
  auto totals = run(upload_totals(*recorder_));
  EXPECT_EQ(totals.total, 4u);
  EXPECT_EQ(totals.uploaded, 3u);
  EXPECT_TRUE(totals.pending);
  EXPECT_FALSE(totals.sweeping);
}

// A stretch's journal is still to send while a capture writes into it or bytes in it wait to
// be sealed: it counts as one part more than those cut. Parts of 4 bytes.
TEST_F(RecorderTest, PartCountsTakeTheOpenJournalAsOneMorePart) {
  // With parts of 4 bytes, 12 bytes give three parts and no rest, and 14 give three parts and a
  // rest of 2. A recording stretch adds one part in either case, so 12 bytes count as 4 with 3
  // sent. A draining or finalizing one adds it only for a rest: 14 bytes count as 4, 12 as 3. A
  // stretch that is done adds none.
  struct Case {
    const char* what;
    StretchState state;
    std::size_t journal_bytes;  // written, then cut into whole parts, each of them sent
    PartTally want;
  };
  const std::vector<Case> cases = {
      {"a capture that has written nothing yet", StretchState::recording, 0, {1, 0}},
      {"a capture whose cut parts are all sent", StretchState::recording, 12, {4, 3}},
      {"a drain with two bytes not yet sealed", StretchState::draining, 14, {4, 3}},
      {"a drain with everything sealed and sent", StretchState::draining, 12, {3, 3}},
      {"a finalize with bytes that could not be sealed", StretchState::finalizing, 14, {4, 3}},
      {"a stretch that is done, whatever its journal holds", StretchState::done, 14, {3, 3}},
  };
  // The stretches share one folder, application and slot, so each needs an id of its own.
  int n = 0;
  for (const auto& c : cases) {
    auto made = store::create_stretch(
        dir_, store::make_manifest("s" + std::to_string(++n), "app-1", "screen", 1, 4, 1, std::nullopt), nullptr);
    ASSERT_TRUE(made) << made.error().text;
    ASSERT_TRUE(store::wal_append(*made, std::vector<std::uint8_t>(c.journal_bytes, 7)));
    while (true) {
      // This cut takes whole parts only and answers with nothing once fewer than 4 bytes are left.
      // A rest of 2 bytes therefore stays in the journal, which the 14-byte cases rely on.
      auto cut = store::wal_cut_part(*made, false);
      ASSERT_TRUE(cut) << cut.error().text;
      if (!*cut) break;
      // A part counts as uploaded once it has an ETag; no upload takes place here.
      ASSERT_TRUE(store::set_part_etag(*made, **cut, "e"));
    }
    // The state is set last, after the journal has been written and cut.
    made->manifest.state = c.state;
    auto tally = run(count_parts(std::make_shared<store::SharedStretch>(std::move(*made))));
    EXPECT_EQ(tally.total, c.want.total) << c.what;
    EXPECT_EQ(tally.uploaded, c.want.uploaded) << c.what;
  }
  // A missing stretch counts as no parts at all.
  EXPECT_EQ(run(count_parts(nullptr)).total, 0u);
}

// Both slots started a minute ago and differ in when they were last marked as recording: cam-1
// thirty seconds ago, the screen just now. Only cam-1 is failed. The failed slot gets an event of
// its own, and one state event covers the whole check.
TEST_F(RecorderTest, VerifyFailsBackgroundStallsAndTellsThePages) {
  slots({{"cam-1", st::Idle{}}, {"screen", st::Idle{}}});
  // Taken once, so that both slots are measured from the same moment.
  const auto now = core::unix_millis_now();
  recorder_->with_slots([now](SlotMap& m) {
    m.set_slot_started("cam-1", now - 60'000, "a");
    m.mark_slot_recording("cam-1", now - 30'000);
    m.set_slot_started("screen", now - 60'000, "b");
    m.mark_slot_recording("screen", now);
  });
  auto s = run(verify_slots(*recorder_));
  EXPECT_EQ(s.slots[0].state, SlotState(st::Failed{std::string(kBackgroundStallText)}));
  EXPECT_EQ(s.slots[1].state, SlotState(st::Recording{}));
  auto disconnected = events_->named("recording:event");
  ASSERT_EQ(disconnected.size(), 1u);
  EXPECT_EQ(disconnected[0].payload["action"], "Recording slot disconnected");
  EXPECT_EQ(disconnected[0].payload["details"],
            nlohmann::json({{"slot", "cam-1"}, {"label", "label of cam-1"}, {"reason", kBackgroundStallText}}));
  EXPECT_EQ(events_->named("recording:state").size(), 1u);
}

TEST_F(RecorderTest, ThumbnailFromThePreviewFolderOrTheRunningStretch) {
  write_file(dir_ / "preview" / "cam-1" / "preview.jpg", kPreviewJpeg);
  const std::string expected = "data:image/jpeg;base64," + core::base64_encode(std::string_view(kPreviewJpeg));
  EXPECT_EQ(run(recording_thumbnail(*recorder_, "cam-1")), expected);
  EXPECT_FALSE(run(recording_thumbnail(*recorder_, "cam-2")));

  // Names that could leave the preview folder are answered with nothing.
  write_file(dir_ / "preview.jpg", kPreviewJpeg);
  // This file and the one above lie exactly where the names ../x and .. would lead from the
  // preview folder. Without the check on names these two would be answered with a picture, so the
  // empty answers do not come from missing files.
  write_file(dir_ / "x" / "preview.jpg", kPreviewJpeg);
  for (const char* bad : {"..", ".", "", "../x", "a/b", "a\\b"})
    EXPECT_FALSE(run(recording_thumbnail(*recorder_, bad))) << bad;

  // While it records, the slot shows its stretch's picture.
  const std::string live = std::string("\xFF\xD8", 2) + "live" + std::string("\xFF\xD9", 2);
  write_file(dir_ / "Recording" / "app" / "cam-1" / "s1" / "preview.jpg", live);
  auto job = [this]() -> boost::asio::awaitable<void> {
    auto guard = co_await recorder_->state_lock.lock();
    Preparation p;
    // The stretch handle may be null here, because the picture is found through the stills folder:
    // preview.jpg lies beside it. The older picture in the preview folder is still there and must
    // lose.
    p.running.emplace("cam-1",
                      RunningStretch{"s1", nullptr, dir_ / "Recording" / "app" / "cam-1" / "s1" / "stills", nullptr});
    recorder_->state.preparation = std::move(p);
  };
  run(job());
  EXPECT_EQ(run(recording_thumbnail(*recorder_, "cam-1")),
            "data:image/jpeg;base64," + core::base64_encode(std::string_view(live)));
}

// Prepares two cameras and a screen, with a starter whose probe counts its calls and then fails.
// The count tells how many slots a preview was tried for, without a capture program being run.
class PreviewCommands : public RecorderTest {
 protected:
  void prepare_sources(bool running) {
    auto job = [this, running]() -> boost::asio::awaitable<void> {
      auto guard = co_await recorder_->state_lock.lock();
      Preparation p;
      p.sources = {{"cam-1", {"/dev/video0", "Cam", DeviceKind::usb}},
                   {"cam-2", {"/dev/video1", "Side", DeviceKind::usb}},
                   {"screen", {"desktop", "Your whole screen", DeviceKind::screen}}};
      p.tier = QualityTier::high;
      if (running) p.running.emplace("screen", RunningStretch{});
      recorder_->state.preparation = std::move(p);
    };
    run(job());
  }
  PreviewStarter starter() {
    PreviewStarter s;
    s.probe = [this] {
      ++*probes_;
      return std::expected<Sidecar, CaptureError>(std::unexpect, CaptureError::unavailable("no FFmpeg"));
    };
    return s;
  }
  std::shared_ptr<int> probes_ = std::make_shared<int>(0);
};

// Having nothing to start is a success, not an error. A single running stretch, here the screen's,
// holds back the previews of all slots.
TEST_F(PreviewCommands, NothingPreparedOrRunningStartsNothing) {
  EXPECT_TRUE(run(recording_preview(*recorder_, starter())));
  prepare_sources(true);
  EXPECT_TRUE(run(recording_preview(*recorder_, starter())));
  EXPECT_EQ(*probes_, 0);
}

TEST_F(PreviewCommands, SkippedSlotsAndSlotsWithAPreviewAreLeftAlone) {
  prepare_sources(false);
  slots({{"cam-1", st::Idle{}}, {"cam-2", st::Skipped{}}, {"screen", st::Idle{}}});
  recorder_->put_preview("screen", std::make_unique<RunningPreview>());
  EXPECT_TRUE(run(recording_preview(*recorder_, starter())));
  // Three sources are prepared, cam-2 is skipped and the screen already has a preview, so one
  // start is left.
  EXPECT_EQ(*probes_, 1);  // cam-1 alone, and its failure is only logged
  EXPECT_FALSE(recorder_->has_preview("cam-1"));
  // The folder exists although the start failed, so it is made before the capture program is
  // looked for.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "preview" / "cam-1" / "stills"));
}

// The slots cover the cases a choice can meet: cam-1 in use with /dev/video0, cam-2 without a
// camera, cam-3 skipped, and a screen. The preview probe fails each time, so previews_tried counts
// attempts and a choice has to succeed without a preview.
class ChooseCamera : public RecorderTest {
 protected:
  ChooseCamera() {
    deps.list = [this] { return listed; };
    deps.preview.probe = [this] {
      ++previews_tried;
      return std::expected<Sidecar, CaptureError>(std::unexpect, CaptureError::unavailable("no FFmpeg"));
    };
    slots({{"cam-1", st::Idle{}},
           {"cam-2", st::Unavailable{"This machine has no camera.", std::nullopt}},
           {"cam-3", st::Skipped{}},
           {"screen", st::Idle{}}});
    // The conflict check needs a slot that already holds a camera.
    recorder_->with_slots([](SlotMap& m) { m.find_mut("cam-1")->view.device_id = "/dev/video0"; });
  }
  // An empty source map is still a preparation, which is enough for a choice to go through.
  void prepare_with(std::map<std::string, CaptureDevice> sources, bool running = false) {
    auto job = [this, sources, running]() -> boost::asio::awaitable<void> {
      auto guard = co_await recorder_->state_lock.lock();
      Preparation p;
      p.sources = sources;
      if (running) p.running.emplace("screen", RunningStretch{});
      recorder_->state.preparation = std::move(p);
    };
    run(job());
  }
  std::expected<RecorderSnapshot, std::string> choose(std::string slot, std::string device) {
    return run(choose_camera(*recorder_, std::move(slot), std::move(device), deps));
  }

  CameraChoiceDeps deps;
  std::vector<CaptureDevice> listed = {{"/dev/video0", "Front", DeviceKind::integrated},
                                       {"/dev/video1", "Logitech", DeviceKind::usb},
                                       {"/dev/video5", "OBS Virtual Camera", DeviceKind::usb},
                                       {"desktop", "Your whole screen", DeviceKind::screen}};
  int previews_tried = 0;
};

// No preparation exists in this test, so each earlier refusal also shows that its check comes
// before that for a preparation. The first three calls name a camera that could be used, so the
// slot alone is at fault. The desktop is in the device list but is no camera, and gets the same
// text as a device that is not there.
TEST_F(ChooseCamera, RefusalsInTheirOrder) {
  EXPECT_EQ(choose("screen", "/dev/video1").error(), std::string(kNotACameraText));
  EXPECT_EQ(choose("cam-9", "/dev/video1").error(), std::string(kNoSuchSourceText));
  EXPECT_EQ(choose("cam-3", "/dev/video1").error(), std::string(kSkippedSourceText));
  EXPECT_EQ(choose("cam-2", "/dev/video0").error(),
            "This camera is already used for label of cam-1. Choose another camera or skip this step.");
  EXPECT_EQ(choose("cam-2", "/dev/video9").error(), std::string(kCameraGoneText));
  EXPECT_EQ(choose("cam-2", "desktop").error(), std::string(kCameraGoneText));
  EXPECT_EQ(choose("cam-2", "/dev/video5").error(),
            "OBS Virtual Camera is a virtual camera and cannot be used for an exam. Connect a real camera.");
  EXPECT_EQ(choose("cam-2", "/dev/video1").error(), std::string(kNothingPreparedText));
  EXPECT_TRUE(events_->all().empty());
}

// The old picture in the preview folder came from another camera and has to go, or the slot would
// go on showing it. The new preview is tried once, and its failure does not undo the choice.
TEST_F(ChooseCamera, BindsTheCameraAndMovesThePreview) {
  prepare_with({});
  write_file(dir_ / "preview" / "cam-2" / "preview.jpg", kPreviewJpeg);
  auto s = choose("cam-2", "/dev/video1");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->slots[1].state, SlotState(st::Idle{}));  // unavailable no more
  EXPECT_EQ(s->slots[1].device, "Logitech");
  EXPECT_EQ(s->slots[1].device_id, "/dev/video1");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "preview" / "cam-2" / "preview.jpg"));
  EXPECT_EQ(previews_tried, 1);
  EXPECT_EQ(events_->named("recording:state").size(), 1u);
  // The same camera for the same slot is no conflict.
  EXPECT_TRUE(choose("cam-1", "/dev/video0"));
}

// The device list is empty, so the camera can be found only among the sources of the preparation.
// Those sources name it for cam-1, yet this is no conflict: the slot of cam-1 itself holds
// /dev/video0.
TEST_F(ChooseCamera, AKnownCameraUnpluggedSinceStillCounts) {
  prepare_with({{"cam-1", {"/dev/video7", "Gone Cam", DeviceKind::usb}}});
  listed.clear();
  auto s = choose("cam-2", "/dev/video7");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->slots[1].device, "Gone Cam");
}

// The camera is bound as usual, and only the preview is left out.
TEST_F(ChooseCamera, NoPreviewWhileAStretchRuns) {
  prepare_with({}, true);
  ASSERT_TRUE(choose("cam-2", "/dev/video1"));
  EXPECT_EQ(previews_tried, 0);
}

// During a recording the choice restarts the slot instead of opening a preview. The restart is
// marked as made by hand, and its error is returned as the answer of the choice.
TEST_F(ChooseCamera, ARecordingSlotRestartsWithTheNewCamera) {
  prepare_with({});
  recorder_->with_slots([](SlotMap& m) { m.set_slot_state("cam-1", st::Failed{"lost"}); });
  recorder_->recording_active->store(true);
  std::vector<std::string> restarted;
  deps.restart = [&restarted](std::string slot,
                              bool automatic) -> boost::asio::awaitable<std::expected<RecorderSnapshot, std::string>> {
    restarted.push_back(slot + (automatic ? " auto" : " by hand"));
    co_return std::unexpected(std::string("This machine no longer offers that source."));
  };
  EXPECT_EQ(choose("cam-1", "/dev/video1").error(), "This machine no longer offers that source.");
  EXPECT_EQ(restarted, std::vector<std::string>{"cam-1 by hand"});
  EXPECT_EQ(previews_tried, 0);
}

// The rows as the bridge runs them, with the engine registered.
class Rows : public RecorderTest {
 protected:
  // The registry may still hold objects from an earlier test, so it is cleared before this
  // recorder is registered. No network object is registered, which the prepare test depends on.
  Rows() : bridge_(recorder_commands([this](std::string_view which) { return open_settings(which); }), &runtime_) {
    core::registry_detail::clear_for_tests();
    core::register_object(recorder_);
  }
  ~Rows() override { core::registry_detail::clear_for_tests(); }
  // Turns the bridge's callback into a plain return value. The callback refers to the local
  // promise, so this function must not return before the answer has come; get waits for that.
  platform::IpcAnswer call(std::string command, std::string body) {
    std::promise<platform::IpcAnswer> answered;
    auto future = answered.get_future();
    bridge_.on_ipc({std::move(command), std::move(body), "main"},
                   [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }
  // The system's settings step as the test sets it: what it was asked, and what it does.
  enum class Settings { none, opens, throws } settings = Settings::none;
  std::vector<std::string> settings_asked;
  bool open_settings(std::string_view which) {
    // Recorded before the step can throw, so the failing case shows its argument too.
    settings_asked.emplace_back(which);
    if (settings == Settings::throws) throw std::runtime_error("no desktop");
    return settings == Settings::opens;
  }
  shell::Bridge bridge_;
};

// A settings step that throws is answered like one that opened nothing: status 200 and false.
TEST_F(Rows, OpenSettingsAnswersWhetherThePageOpened) {
  const struct {
    Settings step;
    const char* answer;
  } cases[] = {{Settings::opens, "true"}, {Settings::none, "false"}, {Settings::throws, "false"}};
  for (const auto& c : cases) {
    settings = c.step;
    settings_asked.clear();
    auto a = call("recording_open_settings", R"({"which":"camera"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(settings_asked, std::vector<std::string>{"camera"}) << "the value reaches the step unchanged";
  }
}

TEST_F(Rows, StateProgressAndOpenSettings) {
  auto state = call("recording_state", "{}");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(nlohmann::json::parse(state.body)["slots"], nlohmann::json::array());
  auto progress = call("recording_progress", "{}");
  EXPECT_EQ(progress.body, R"({"total":0,"uploaded":0,"pending":false,"sweeping":false})");
  // The step is left at none, so the answer is false for each name, one without a page of its own
  // included. A body without the field is an error instead.
  for (const char* which : {"screen", "camera", "other"})
    EXPECT_EQ(call("recording_open_settings", std::string(R"({"which":")") + which + "\"}").body, "false");
  EXPECT_NE(call("recording_open_settings", "{}").status, 200);
  EXPECT_EQ(call("recording_thumbnail", R"({"slot":"cam-1"})").body, "null");
  EXPECT_NE(call("recording_skip", R"({"slot":5})").status, 200);
}

// The number 5 is no camera slot, so the arguments are refused by name before anything is looked
// up. The second call has valid arguments and gets as far as the missing network object. Neither
// emits an event.
TEST_F(Rows, PrepareRefusesBadCameraSlotsBeforeItRuns) {
  auto answer = call("recording_prepare", R"({"applicationId":"a","organization":"svo","cameraSlots":[5]})");
  EXPECT_NE(answer.status, 200);
  EXPECT_NE(answer.body.find("invalid args `cameraSlots` for command `recording_prepare`"), std::string::npos)
      << answer.body;
  // No service client registered: the lookup fails, the engine is untouched.
  auto no_net = call("recording_prepare", R"({"applicationId":"a","organization":"svo"})");
  EXPECT_NE(no_net.status, 200);
  EXPECT_TRUE(events_->all().empty());
}

// This test has no fixture, so it clears the registry itself at both ends. The guard's view is
// tied to the live recorder in both directions: an open stretch makes it busy, and begin_quit on
// the view sets the recorder's own flag.
TEST(SetupRecorder, RegistersTheEngineAndTheGuardsView) {
  core::registry_detail::clear_for_tests();
  // The random name gives each run a folder of its own.
  auto dir = std::filesystem::temp_directory_path() / ("cv-recorder-setup-" + core::uuid_v4_string());
  auto recorder = setup_recorder(dir);
  EXPECT_EQ(core::find_object<Recorder>(), recorder);
  auto guard = core::find_object<shell::RecordingGuardSource>();
  ASSERT_TRUE(guard);
  EXPECT_FALSE(guard->recording_started() || guard->is_busy() || guard->quitting());
  recorder->open_stretch("k");
  EXPECT_TRUE(guard->is_busy());
  guard->begin_quit();
  EXPECT_TRUE(recorder->quitting.load());
  core::registry_detail::clear_for_tests();
}

}  // namespace
