/*
 * Checks the rules of the slot map on its own, with no engine, thread or real clock: the times are
 * plain milliseconds that each test passes in. Most tests build a map with map_of, drive it
 * through a few calls and read the slot back through find or state_of. They cover which state
 * changes are refused, when silent slots fail, and how the flags for ready, started and skipping
 * follow from all slots together.
 */
#include "record/recorder/slot_map.hpp"

#include <gtest/gtest.h>

namespace {

using namespace record;
namespace st = record::slot_state;

// The states go straight into the views, so a slot can begin as failed or skipped without passing
// the rules of set_slot_state.
SlotMap map_of(std::vector<std::pair<std::string, SlotState>> slots) {
  SlotMap map;
  std::vector<SlotView> views;
  for (auto& [id, state] : slots) {
    auto v = new_slot_view(id, "L " + id, true);
    v.state = state;
    views.push_back(std::move(v));
  }
  map.insert_slots(std::move(views));
  return map;
}

// The result of find is used unchecked, so the id must be in the map; the reference is good only
// while the map and its slot are.
const SlotState& state_of(const SlotMap& m, const std::string& id) { return m.find(id)->view.state; }

struct StateCase {
  const char* name;
  SlotState current;
  SlotState wanted;
  SlotState expected;
};

TEST(SlotMap, SetSlotStateKeepsSkippedAndLiveSlots) {
  // In these cases a skipped slot gives way only to idle, and a paired report does not displace a
  // slot that is starting, recording or draining. A refused change leaves the old state as it was.
  const std::vector<StateCase> cases = {
      {"skipped to failed", st::Skipped{}, st::Failed{"x"}, st::Skipped{}},
      {"skipped to starting", st::Skipped{}, st::Starting{}, st::Skipped{}},
      {"skipped to paired", st::Skipped{}, st::Paired{true}, st::Skipped{}},
      {"skipped to idle", st::Skipped{}, st::Idle{}, st::Idle{}},
      {"recording to paired", st::Recording{}, st::Paired{true}, st::Recording{}},
      {"starting to paired", st::Starting{}, st::Paired{false}, st::Starting{}},
      {"draining to paired", st::Draining{}, st::Paired{true}, st::Draining{}},
      {"recording to draining", st::Recording{}, st::Draining{}, st::Draining{}},
      {"idle to paired", st::Idle{}, st::Paired{true}, st::Paired{true}},
      {"failed to unavailable", st::Failed{"a"}, st::Unavailable{"b", "camera"}, st::Unavailable{"b", "camera"}},
  };
  for (const auto& c : cases) {
    auto m = map_of({{"cam-1", c.current}, {"screen", st::Idle{}}});
    m.set_slot_state("cam-1", c.wanted);
    EXPECT_EQ(state_of(m, "cam-1"), c.expected) << c.name;
  }
}

TEST(SlotMap, PreparingClearsTheFinishOutcome) {
  auto m = map_of({{"cam-1", st::Failed{"x"}}});
  // The notice lands in the view's finalize field, which preparing must empty so that the old
  // outcome does not show on a new attempt.
  ASSERT_TRUE(m.set_slot_notice("cam-1", "s1", error_detail("gone")));
  m.set_slot_state("cam-1", st::Preparing{});
  EXPECT_FALSE(m.find("cam-1")->view.finalize.has_value());
}

TEST(SlotMap, StartedOnASkippedSlotChangesNothing) {
  auto m = map_of({{"cam-1", st::Skipped{}}});
  m.set_slot_started("cam-1", 500, "s1");
  EXPECT_EQ(state_of(m, "cam-1"), SlotState(st::Skipped{}));
  // The call is refused as a whole: neither the start time nor the session is taken over.
  EXPECT_EQ(m.find("cam-1")->view.started_at, 0);
  EXPECT_FALSE(m.find("cam-1")->current_session);
}

TEST(SlotMap, RecoveringSlotShowsItsFailureUntilDataArrives) {
  const std::int64_t t = 100'000;
  auto m = map_of({{"cam-1", st::Failed{"lost"}}});
  ASSERT_TRUE(m.mark_slot_recovering("cam-1", t));
  // The new start sets the time, but the slot goes on showing its failure; only data, five seconds
  // after the mark, turns it to recording.
  m.set_slot_started("cam-1", t + 10, "s2");
  EXPECT_EQ(state_of(m, "cam-1"), SlotState(st::Failed{"lost"}));
  EXPECT_EQ(m.find("cam-1")->view.started_at, t + 10);
  EXPECT_TRUE(m.mark_slot_recording("cam-1", t + 5'000));
  EXPECT_EQ(state_of(m, "cam-1"), SlotState(st::Recording{}));
  EXPECT_FALSE(m.find("cam-1")->recovering);
}

TEST(SlotMap, RecoveringExpiresAfterFifteenSecondsWithoutData) {
  const std::int64_t t = 100'000;
  auto m = map_of({{"cam-1", st::Failed{"lost"}}});
  ASSERT_TRUE(m.mark_slot_recovering("cam-1", t));
  // The limit itself still counts as in time: 15,000 ms expires nothing, 15,001 ms does.
  EXPECT_TRUE(m.expire_recovering(t + 15'000).empty());
  EXPECT_EQ(m.expire_recovering(t + 15'001), std::vector<std::string>{"cam-1"});
  EXPECT_EQ(state_of(m, "cam-1"), SlotState(st::Failed{"lost"}));
  // No longer recovering: data alone does not bring it back.
  EXPECT_FALSE(m.mark_slot_recording("cam-1", t + 16'000));
  // There is no such slot in this map, so the mark is refused.
  EXPECT_FALSE(m.mark_slot_recovering("screen", t));
}

TEST(SlotMap, StalledSlotsFailAtTheirThresholds) {
  auto m = map_of({{"cam-1", st::Idle{}}, {"cam-2", st::Idle{}}, {"screen", st::Idle{}}});
  m.set_slot_started("cam-1", 0, "a");
  m.set_slot_started("cam-2", 1'000, "b");
  m.set_slot_started("screen", 1'000, "c");
  m.mark_slot_recording("screen", 2'000);
  // cam-1 at exactly 15,000 ms stays starting; cam-2 is not yet due.
  EXPECT_TRUE(m.mark_stalled_slots(14'000).empty());
  // cam-1 has waited 15,001 ms for its first data and fails. screen has been silent for 13,001 ms
  // since its data at 2,000 and fails with the other text. cam-2 has waited only 14,001 ms.
  auto failed = m.mark_stalled_slots(15'001);
  EXPECT_EQ(failed, (std::vector<FailedSlot>{{"cam-1", std::string(kNoVideoText)},
                                             {"screen", std::string(kStoppedSendingText)}}));
  EXPECT_EQ(state_of(m, "cam-2"), SlotState(st::Starting{}));
  // Now cam-2 has waited 15,001 ms. The count is one because slots that have already failed are
  // not reported again.
  EXPECT_EQ(m.mark_stalled_slots(16'001).size(), 1u);
}

TEST(SlotMap, BackgroundStallsSkipSlotsWithoutData) {
  auto m = map_of({{"cam-1", st::Idle{}}, {"screen", st::Idle{}}});
  m.set_slot_started("cam-1", 1'000, "a");
  m.set_slot_started("screen", 1'000, "b");
  m.mark_slot_recording("cam-1", 2'000);
  m.mark_slot_recording("screen", 0);  // recording, but its data time reads 0
  // cam-1 has been silent for exactly 8,000 ms, which is still allowed; one more millisecond fails
  // it. A data time of 0 counts as no data here, so screen is passed over.
  EXPECT_TRUE(m.mark_background_stalls(10'000).empty());
  auto failed = m.mark_background_stalls(10'001);
  EXPECT_EQ(failed, (std::vector<FailedSlot>{{"cam-1", std::string(kBackgroundStallText)}}));
  EXPECT_EQ(m.mark_stalled_slots(12'001).size(), 1u);  // the next supervision tick fails it
  EXPECT_EQ(state_of(m, "screen"), SlotState(st::Failed{std::string(kStoppedSendingText)}));
}

TEST(SlotMap, FailActiveSlotOnlyFailsLiveSlots) {
  auto m = map_of({{"cam-1", st::Draining{}}, {"cam-2", st::Idle{}}});
  // Draining still counts as live and can fail; an idle slot or an unknown id gives false and
  // changes nothing.
  EXPECT_TRUE(m.fail_active_slot("cam-1", "closed"));
  EXPECT_FALSE(m.fail_active_slot("cam-2", "closed"));
  EXPECT_FALSE(m.fail_active_slot("nope", "closed"));
  EXPECT_EQ(state_of(m, "cam-2"), SlotState(st::Idle{}));
}

TEST(SlotMap, SkipNeedsAnotherSlotThatIsNotSkipped) {
  auto m = map_of({{"cam-1", st::Failed{"x"}}, {"screen", st::Skipped{}}});
  // The only other slot is skipped, so skipping this one would leave none to record.
  EXPECT_FALSE(m.slot_can_skip("cam-1"));
  EXPECT_FALSE(m.find("cam-1")->view.can_skip);
  m.set_slot_state("screen", st::Idle{});
  // Changing one slot refreshes the flag of the others too: cam-1 was not touched, yet it may now
  // be skipped.
  EXPECT_TRUE(m.find("cam-1")->view.can_skip);
  EXPECT_TRUE(m.find("screen")->view.can_skip);
  m.set_slot_started("screen", 1, "s");
  m.mark_slot_recording("screen", 2);
  EXPECT_FALSE(m.slot_can_skip("screen"));  // recording
  EXPECT_TRUE(m.slot_can_skip("cam-1"));
  EXPECT_FALSE(m.slot_can_skip("missing"));
}

TEST(SlotMap, ReadinessAndRecordStarted) {
  SlotMap empty;
  // With no slots there is nothing left to wait for, but an empty map must still not read as
  // ready.
  empty.refresh_slot_flags();
  EXPECT_FALSE(empty.slot_map_ready());
  EXPECT_FALSE(empty.record_started());

  auto m = map_of({{"cam-1", st::Idle{}}, {"screen", st::Skipped{}}});
  EXPECT_FALSE(m.record_started());
  m.set_slot_started("cam-1", 1, "s");
  EXPECT_FALSE(m.slot_map_ready());
  m.mark_slot_recording("cam-1", 2);
  // The skipped screen does not hold this back: one recording slot is enough when the rest are
  // skipped.
  EXPECT_TRUE(m.slot_map_ready());
  EXPECT_TRUE(m.record_started());
  m.set_slot_state("cam-1", st::Draining{});
  EXPECT_FALSE(m.slot_map_ready());
  m.insert_slots({new_slot_view("cam-2", "two", false)});
  EXPECT_TRUE(m.record_started());  // stays through new slots
  // Clearing the map also forgets that a recording had started.
  m.clear();
  EXPECT_FALSE(m.record_started());

  auto paired = map_of({{"cam-1", st::Paired{true}}});
  EXPECT_TRUE(paired.all_settled());
  EXPECT_FALSE(paired.slot_map_ready());
}

TEST(SlotMap, NoticeOfAnOlderSessionIsDropped) {
  auto m = map_of({{"cam-1", st::Idle{}}, {"cam-2", st::Idle{}}});
  // The slot has had no session yet, so a notice is taken whatever session it names. Once a
  // session is set, only that one is accepted.
  EXPECT_TRUE(m.set_slot_notice("cam-2", "any", error_detail("never started")));
  m.set_slot_started("cam-1", 1, "new");
  EXPECT_FALSE(m.set_slot_notice("cam-1", "old", error_detail("late")));
  EXPECT_FALSE(m.find("cam-1")->view.finalize);
  EXPECT_TRUE(m.set_slot_notice("cam-1", "new", error_detail("ok")));
  EXPECT_EQ(m.find("cam-1")->view.finalize->status, "error");
  EXPECT_FALSE(m.set_slot_notice("none", "new", error_detail("ok")));
}

TEST(SlotMap, SlotUsingDeviceNeverNamesItselfOrTheScreen) {
  auto m = map_of({{"cam-1", st::Idle{}}, {"cam-2", st::Idle{}}, {"screen", st::Idle{}}});
  m.find_mut("cam-1")->view.device_id = "/dev/video0";
  m.find_mut("screen")->view.device_id = "/dev/video2";
  // The answer is the label of the slot that holds the device, not its id.
  EXPECT_EQ(m.slot_using_device("cam-2", "/dev/video0"), "L cam-1");
  EXPECT_FALSE(m.slot_using_device("cam-1", "/dev/video0"));
  EXPECT_FALSE(m.slot_using_device("cam-2", "/dev/video2"));
}

TEST(SlotMap, StalePairedSlotsAreTheConnectedOnesTheServiceDropped) {
  auto m = map_of({{"cam-2", st::Paired{true}},
                   {"cam-3", st::Paired{true}},
                   {"cam-4", st::Paired{false}},
                   {"cam-5", st::Paired{true}}});
  // Only a connected slot that is in neither list is stale: cam-3 and cam-5 are each in one, and
  // cam-4 is not connected.
  EXPECT_EQ(stale_paired_slots(m, {"cam-3"}, {"cam-5"}), std::vector<std::string>{"cam-2"});
}

}  // namespace
