/*
 * Runs a whole recorder engine against a temporary data folder and checks what it reports and
 * does: when it is busy, what its snapshot holds, which events go out, and what it rescues at the
 * final exit. Coroutines such as context() go through the fixture's run, which blocks until the
 * runtime has finished them, so the checks after it see the result. Tests that need hooks of their
 * own build a second engine with make_recorder, which replaces only their emit hook. Counters and
 * settings are shared pointers, so a hook or an owned object and the test see the same value.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "record/free_space.hpp"
#include "record/recorder/finish.hpp"
#include "record/recorder/recorder_fixture.hpp"
#include "record/store/journal.hpp"
#include "record/store/stretch.hpp"

namespace {

using namespace record;
namespace st = record::slot_state;
using recorder_test::RecorderTest;

// A preview child stand-in that notes its stop.
class NotedPreview : public CaptureSource {
 public:
  explicit NotedPreview(std::shared_ptr<int> stops) : stops_(std::move(stops)) {}
  std::expected<void, CaptureError> sidecar_spawn(const CaptureParams&, OutputSink, const EncoderChooser&) override {
    return {};
  }
  // The count lives outside the object because the engine owns the preview: the test can read it
  // whatever becomes of the preview.
  void sidecar_quit() override { ++*stops_; }
  bool sidecar_is_running() const override { return true; }
  std::optional<std::string> sidecar_stderr_tail() const override { return std::nullopt; }
  std::optional<std::string> sidecar_failure() const override { return std::nullopt; }

 private:
  std::shared_ptr<int> stops_;
};

TEST_F(RecorderTest, FreshEngineIsIdle) {
  EXPECT_FALSE(recorder_->is_busy());
  EXPECT_EQ(recorder_->open_stretch_count(), 0u);
  EXPECT_FALSE(recorder_->busy_for_exit());
  auto s = run(recorder_->context());
  EXPECT_TRUE(s.slots.empty());
  EXPECT_FALSE(s.ready || s.record_started || s.running || s.all_settled || s.disk_low);
  EXPECT_FALSE(s.application_id || s.tier || s.score || s.unavailable);
  // The exact text fixes the camelCase names, the order of the keys, and that empty optionals are
  // written as null and not left out.
  EXPECT_EQ(core::json::to_text(s),
            R"({"slots":[],"ready":false,"recordStarted":false,"running":false,"allSettled":false,)"
            R"("applicationId":null,"tier":null,"score":null,"unavailable":null,"diskLow":false})");
}

TEST_F(RecorderTest, OpenStretchesAndFinishesMakeItBusy) {
  // The same folder is opened twice but counts once: the single forget below is enough to end the
  // busy state.
  recorder_->open_stretch("DATA/Recording/a/screen/s1");
  recorder_->open_stretch("DATA/Recording/a/screen/s1");
  EXPECT_TRUE(recorder_->is_busy());
  EXPECT_TRUE(recorder_->busy_for_exit());
  recorder_->forget_stretch("DATA/Recording/a/screen/s1");
  EXPECT_FALSE(recorder_->is_busy());

  FinishInFlight finish{"screen"};
  {
    std::lock_guard g(recorder_->finishes->lock);
    // The map gets a copy of the finish, yet the store further down reaches it, since
    // capture_ended is a pointer that both copies share.
    recorder_->finishes->entries.emplace(1, finish);
  }
  EXPECT_TRUE(recorder_->capture_in_flight("screen"));
  EXPECT_FALSE(recorder_->capture_in_flight("cam-1"));
  finish.capture_ended->store(true);
  EXPECT_FALSE(recorder_->capture_in_flight("screen"));
  // The stretch was forgotten above, so the one counted here is the finish itself. Its capture has
  // ended, but it counts, and holds back the exit, for as long as its entry is in the map.
  EXPECT_EQ(recorder_->open_stretch_count(), 1u);
  EXPECT_TRUE(recorder_->busy_for_exit());

  {
    std::lock_guard g(recorder_->finishes->lock);
    recorder_->finishes->entries.clear();
  }
  // With no finish and no open stretch left, this flag alone must keep the exit waiting.
  recorder_->recording_active->store(true);
  EXPECT_TRUE(recorder_->busy_for_exit());
}

TEST_F(RecorderTest, KeepAwakeIsHeldOnce) {
  auto started = std::make_shared<int>(0);
  RecorderHooks hooks;
  // A real guard with nothing behind it: the request is null, and start_thread reports success
  // without running the function it is given. The count goes up per start, not per hold.
  hooks.keep_awake = [started]() -> std::optional<KeepAwakeGuard> {
    ++*started;
    KeepAwakeDeps deps;
    deps.make_request = [] { return std::unique_ptr<platform::AwakeRequest>(); };
    deps.start_thread = [](std::function<void()>) { return true; };  // the thread is not needed here
    return keep_awake_start(std::move(deps));
  };
  auto r = make_recorder(std::move(hooks));
  r->release_keep_awake();  // none held: nothing happens
  r->hold_keep_awake();
  r->hold_keep_awake();
  // The second hold finds a guard already held and starts nothing, so two holds give one start and
  // one release ends it.
  EXPECT_EQ(*started, 1);
  EXPECT_TRUE(r->keep_awake_held());
  r->release_keep_awake();
  EXPECT_FALSE(r->keep_awake_held());

  // Without an inhibitor nothing is kept, and the next call tries again.
  recorder_->hold_keep_awake();
  recorder_->hold_keep_awake();
  // The fixture's hook returns no guard, so nothing is held after the first call and the second
  // starts again: two holds, two starts.
  EXPECT_EQ(*keep_awake_starts_, 2);
  EXPECT_FALSE(recorder_->keep_awake_held());
}

TEST_F(RecorderTest, SnapshotReadinessCombinations) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, SlotState>> slots;
    bool ready, settled;
  };
  // Ready needs a recording slot, and skipped ones do not stand in its way; skipped slots alone
  // are settled but not ready. A paired slot settles only while connected, and a starting one is
  // neither.
  const std::vector<Case> cases = {
      {"recording and skipped", {{"cam-1", st::Recording{}}, {"screen", st::Skipped{}}}, true, true},
      {"skipped only", {{"cam-1", st::Skipped{}}}, false, true},
      {"paired and connected", {{"cam-2", st::Paired{true}}}, false, true},
      {"paired, not connected", {{"cam-2", st::Paired{false}}}, false, false},
      {"starting", {{"cam-1", st::Starting{}}}, false, false},
  };
  for (const auto& c : cases) {
    // The engine is reused for all cases, so without the clear the slots of the case before would
    // count in this one.
    recorder_->with_slots([](SlotMap& m) { m.clear(); });
    slots(c.slots);
    auto s = run(recorder_->context());
    EXPECT_EQ(s.ready, c.ready) << c.name;
    EXPECT_EQ(s.all_settled, c.settled) << c.name;
  }
}

TEST_F(RecorderTest, HandedInRecordingStaysStarted) {
  slots({{"cam-1", st::Recording{}}});
  // The slot entered the map already recording. Draining ends ready and settled, but that a
  // recording has started is remembered.
  recorder_->with_slots([](SlotMap& m) { m.set_slot_state("cam-1", st::Draining{}); });
  auto s = run(recorder_->context());
  EXPECT_TRUE(s.record_started);
  EXPECT_FALSE(s.ready);
  EXPECT_FALSE(s.all_settled);
}

TEST_F(RecorderTest, PreparationShowsInTheSnapshot) {
  auto job = [this]() -> boost::asio::awaitable<void> {
    // The guard lasts to the end of the coroutine, so the preparation and the unavailable text are
    // written under one hold of the lock. disk_low is set outside it, through its own store.
    auto guard = co_await recorder_->state_lock.lock();
    Preparation p;
    p.application_id = "app-9";
    p.tier = QualityTier::balanced;
    p.score = 4;
    recorder_->state.preparation = std::move(p);
    recorder_->state.unavailable = "no FFmpeg";
  };
  run(job());
  recorder_->disk_low.store(true);
  auto s = run(recorder_->context());
  EXPECT_EQ(s.application_id, "app-9");
  // The tier is an enum in the preparation and goes out as its name.
  EXPECT_EQ(s.tier, "balanced");
  EXPECT_EQ(s.score, 4);
  EXPECT_EQ(s.unavailable, "no FFmpeg");
  EXPECT_TRUE(s.disk_low);
}

// The low-disk flag follows the measured free space of the data folder's disk; a space that
// cannot be read never counts as low. Only a disk about full holds the automatic retry back.
TEST_F(RecorderTest, TheLowDiskFlagFollowsTheMeasuredFreeSpace) {
  // The hook reads through this pointer at each call, so a step changes the free space without a
  // new engine. An empty optional stands for a space that cannot be read.
  auto free = std::make_shared<std::optional<std::uint64_t>>();
  auto asked = std::make_shared<std::vector<std::filesystem::path>>();
  RecorderHooks hooks;
  hooks.free_space = [free, asked](const std::filesystem::path& folder) {
    asked->push_back(folder);
    return *free;
  };
  auto r = make_recorder(std::move(hooks));
  struct Step {
    std::optional<std::uint64_t> free;
    // changed is what measure_disk returns: whether the low flag flipped, not whether the disk
    // became full.
    bool low, full, changed;
  };
  // The order matters, since each step starts from the flag the one before left. One byte under
  // kRecordingNeedsBytes turns full on but changes nothing, because low was already set; the
  // unknown space after it clears low and so does report a change.
  const Step steps[] = {
      {std::nullopt, false, false, false},
      {kMinFreeBytes, false, false, false},
      {kMinFreeBytes - 1, true, false, true},
      {kRecordingNeedsBytes - 1, true, true, false},
      {std::nullopt, false, false, true},
      {0, true, true, true},
      // A full disk freed to 38 MB: a part and the exam files' room fit, so the retry goes on.
      {38'000'000, true, false, false},
      {kRecordingNeedsBytes, true, false, false},
      {kMinFreeBytes * 3, false, false, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.free ? std::to_string(*step.free) : "unknown");
    *free = step.free;
    EXPECT_EQ(r->measure_disk(), step.changed);
    EXPECT_EQ(r->disk_low.load(), step.low);
    EXPECT_EQ(r->disk_full(), step.full);
    EXPECT_EQ(run(r->context()).disk_low, step.low);
  }
  ASSERT_FALSE(asked->empty());
  EXPECT_EQ(asked->back(), dir_) << "the data folder's disk";

  // A recording's measures come at most once per kFreeSpaceEveryMs of its clock.
  *free = 0;
  // The calls in the loop passed no time, so this first timed one measures at once and flips the
  // flag from clear to low.
  EXPECT_TRUE(r->measure_disk(1'000));
  *free = kMinFreeBytes * 3;
  // One millisecond too early: the space has already grown, but it is not measured, so the flag
  // stays low until the full interval has passed.
  EXPECT_FALSE(r->measure_disk(1'000 + kFreeSpaceEveryMs - 1));
  EXPECT_TRUE(r->disk_low.load());
  EXPECT_TRUE(r->measure_disk(1'000 + kFreeSpaceEveryMs));
  EXPECT_FALSE(r->disk_low.load());
}

TEST_F(RecorderTest, SlotLabelOrTheIdItself) {
  slots({{"cam-1", st::Idle{}}});
  EXPECT_EQ(recorder_->slot_snapshot("cam-1"), "label of cam-1");
  EXPECT_EQ(recorder_->slot_snapshot("cam-7"), "cam-7");
}

TEST_F(RecorderTest, EventsGoOutWithTheirPayloads) {
  slots({{"cam-1", st::Idle{}}});
  recorder_->emit_recording_state(run(recorder_->context()));
  recorder_->emit_recording_event("Recording slot reconnected", {{"slot", "cam-1"}, {"label", "Cam"}});
  auto all = events_->all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "recording:state");
  // The state is an object with its own "state" key, not a bare string, so the name sits one level
  // deeper than the slot's field.
  EXPECT_EQ(all[0].payload["slots"][0]["state"], nlohmann::json({{"state", "idle"}}));
  EXPECT_EQ(all[1].name, "recording:event");
  EXPECT_EQ(all[1].payload, nlohmann::json::parse(
                                R"({"action":"Recording slot reconnected","details":{"slot":"cam-1","label":"Cam"}})"));
}

TEST_F(RecorderTest, StopPreviewsEmptiesTheMapAndStopsEach) {
  auto stops = std::make_shared<int>(0);
  recorder_->put_preview("cam-1", std::make_unique<NotedPreview>(stops));
  recorder_->put_preview("screen", std::make_unique<NotedPreview>(stops));
  recorder_->put_preview("screen", std::make_unique<NotedPreview>(stops));  // the one it replaces is stopped
  EXPECT_EQ(*stops, 1);
  recorder_->stop_previews();
  // One stop came from the replacement and two from the previews still in the map. The second call
  // below finds the map empty and stops none again.
  EXPECT_EQ(*stops, 3);
  EXPECT_FALSE(recorder_->has_preview("cam-1"));
  recorder_->stop_previews();
  EXPECT_EQ(*stops, 3);
}

// The final exit: a live stretch whose folder was removed gets it back, under its own lock,
// with the loss recorded after what storage holds; one still in place, and a finished one
// removed on purpose, are left alone.
TEST_F(RecorderTest, TheExitKeepsOnlyTheRemovedFoldersOfUnfinishedStretches) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    StretchState state;
    bool removed;
    bool back;  // the folder is there after the exit
    bool loss_recorded;
  };
  const std::vector<Case> cases = {
      {"recording, its folder removed", StretchState::recording, true, true, true},
      {"recording, its folder in place", StretchState::recording, false, true, false},
      {"done and removed on purpose", StretchState::done, true, false, false},
  };
  std::vector<StretchRef> held;  // the engine's own references, as the slots hold them
  int n = 0;
  for (const auto& c : cases) {
    auto made = store::create_stretch(
        dir_, store::make_manifest("s" + std::to_string(++n), "app-1", "screen", 1, 4, 1, std::nullopt), nullptr);
    ASSERT_TRUE(made) << made.error().text;
    // One part sent, two bytes not yet sealed.
    ASSERT_TRUE(store::wal_append(*made, std::vector<std::uint8_t>(6, 7)));
    // The result is checked twice: the outer value for an error, the inner one for whether a part
    // was cut at all.
    auto cut = store::wal_cut_part(*made, false);
    ASSERT_TRUE(cut && *cut);
    // The tag "e" marks the part that storage holds; the last check looks for it again.
    ASSERT_TRUE(store::set_part_etag(*made, **cut, "e"));
    made->manifest.state = c.state;
    // The state must reach the disk before the folder is removed, so that a folder left in place
    // shows the case's state too.
    ASSERT_TRUE(store::write_manifest(*made));
    held.push_back(std::make_shared<store::SharedStretch>(std::move(*made)));
    recorder_->note_live_stretch(held.back());
    // The stretch stays in memory while its folder goes, so a manifest found there later can only
    // have been written by the exit.
    if (c.removed) fs::remove_all(held.back()->stretch.dir);
  }
  // The first stretch's lock is busy: nothing touches it until it is let go.
  auto busy = std::make_shared<std::promise<core::MutexGuard>>();
  // The guard leaves through the promise, so the lock outlasts the coroutine that took it. The
  // lambda captures nothing: its parameters are kept in the coroutine's own frame.
  auto holding = [](StretchRef s, std::shared_ptr<std::promise<core::MutexGuard>> out) -> boost::asio::awaitable<void> {
    out->set_value(co_await s->mutex.lock());
  };
  run(holding(held[0], busy));
  auto guard = busy->get_future().get();

  auto kept = record::keep_removed_at_exit(*recorder_, runtime_.get_executor());
  // The timeout is the expected result: the exit must still be waiting for the lock held here.
  EXPECT_EQ(kept.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(fs::exists(held[0]->stretch.dir)) << "touched without the stretch's lock";
  // This must come before the long wait, or the exit could not finish.
  guard.unlock();
  ASSERT_EQ(kept.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(kept.get(), "");

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const fs::path file = held[i]->stretch.dir / "manifest.json";
    ASSERT_EQ(fs::exists(file), c.back) << c.what;
    // A finished stretch stays removed, so there is no manifest to read.
    if (!c.back) continue;
    const auto manifest = nlohmann::json::parse(std::ifstream(file));
    bool missing = false;
    // A loss shows as a part with the tag kMissingPartEtag. Parts without a tag read as empty and
    // do not count as lost.
    for (const auto& part : manifest["parts"]) missing = missing || part.value("etag", "") == kMissingPartEtag;
    EXPECT_EQ(missing, c.loss_recorded) << c.what << ": " << manifest.dump();
    EXPECT_EQ(manifest["parts"][0].value("etag", ""), "e") << c.what << ": the part storage holds is still counted";
  }
}

}  // namespace
