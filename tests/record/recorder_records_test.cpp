// The recording engine's records for the pages and its heartbeat and report values, and the
// files under tests/record/golden that the pages' fake shell builds its recording answers from.

#include "record/recorder_records.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "record/camera_grant.hpp"
#include "record/pairing_records.hpp"
#include "record/recorder/finish.hpp"
#include "record/slot_status.hpp"

namespace record {
namespace {

using core::json::to_text;

// The label repeats the id and the other fields keep their defaults, so slots built here differ
// only in id and state. A test that needs more, such as a notice, sets it on the returned value.
SlotView slot(std::string id, SlotState state) {
  SlotView v;
  v.id = std::move(id);
  v.label = v.id;
  v.state = std::move(state);
  return v;
}

// Two screens, a virtual camera and a hypervisor, measured under X11.
EnvironmentReport two_screen_report() {
  // Two expected texts depend on these values: the inline ones in TotalsCamerasEnvironment and the
  // golden environment.json. Changing a value here means changing both.
  EnvironmentReport env;
  env.displays = 2;
  env.virtual_cameras = {"OBS"};
  env.vm = "KVM";
  env.vm_measured = true;
  // Positional: remote, measured, how. The empty third value comes out as "how":null.
  env.remote_session = {false, true, {}};
  env.displays_measured = true;
  env.display_names = {"HDMI-1", "eDP-1"};
  env.session_type = "x11";
  return env;
}

// Absence is written in two ways. An unset device or deviceId appears as null, while an unset
// finalize or notice leaves its key out, and a page can tell the difference.
TEST(RecorderText, IdleSlotAndEmptySnapshot) {
  // The values follow SlotView's declaration order: id, label, device, device id, required, state,
  // last bytes, started, can skip, finalize, notice, prefer phone. Two neighbours of one type can
  // be swapped without a compile error, and only the text shows it.
  SlotView screen{"screen", "Screen", {}, {}, true, slot_state::Idle{}, 0, 0, false, {}, {}, false};
  EXPECT_EQ(to_text(screen),
            R"({"id":"screen","label":"Screen","device":null,"deviceId":null,"required":true,"state":{"state":"idle"},)"
            R"("lastBytesAt":0,"startedAt":0,"canSkip":false,"preferPhone":false})");
  // With no slots, ready and allSettled are both false: an empty list does not count as settled.
  EXPECT_EQ(to_text(RecorderSnapshot::of({}, false, false, std::nullopt, std::nullopt, false)),
            R"({"slots":[],"ready":false,"recordStarted":false,"running":false,"allSettled":false,)"
            R"("applicationId":null,"tier":null,"score":null,"unavailable":null,"diskLow":false})");
  // A default snapshot must read like one built from nothing, because the golden file for the
  // empty snapshot is compared with the default one.
  EXPECT_EQ(to_text(RecorderSnapshot{}), to_text(RecorderSnapshot::of({}, false, false, {}, {}, false)));
}

// The opposite of the idle slot: each optional field is set, so finalize and notice appear. The
// two times differ, so swapping lastBytesAt and startedAt would fail here.
TEST(RecorderText, FullSlotView) {
  SlotView cam{"cam-1",
               "Side",
               "USB Cam",
               "usb:1",
               false,
               slot_state::Failed{"The camera stopped."},
               1772877600000,
               1772877500000,
               true,
               SlotProgress{"completed", 1048576, 3, 1, "One part was lost."},
               "The picture has not changed.",
               true};
  EXPECT_EQ(
      to_text(cam),
      R"({"id":"cam-1","label":"Side","device":"USB Cam","deviceId":"usb:1","required":false,)"
      R"("state":{"state":"failed","message":"The camera stopped."},"lastBytesAt":1772877600000,)"
      R"("startedAt":1772877500000,"canSkip":true,"finalize":{"status":"completed","bytes":1048576,"parts":3,)"
      R"("dropped":1,"message":"One part was lost."},"notice":"The picture has not changed.","preferPhone":true})");
  // An unset message drops its key, as notice does in a slot, while the zero counts are still
  // written.
  EXPECT_EQ(to_text(SlotProgress{"reaped", 0, 0, 0, {}}), R"({"status":"reaped","bytes":0,"parts":0,"dropped":0})");
}

// A state has two written forms: the JSON for the pages and the short name from state_name. They
// part at Paired: both JSON forms say "paired" and carry the connected flag, but the name becomes
// "claimed" while the phone is not connected.
TEST(RecorderText, SlotStates) {
  struct Case {
    SlotState state;
    std::string text;
    std::string_view name;
  } cases[] = {
      {slot_state::Idle{}, R"({"state":"idle"})", "idle"},
      {slot_state::Preparing{}, R"({"state":"preparing"})", "preparing"},
      {slot_state::Starting{}, R"({"state":"starting"})", "starting"},
      {slot_state::Recording{}, R"({"state":"recording"})", "recording"},
      {slot_state::Draining{}, R"({"state":"draining"})", "draining"},
      {slot_state::Paired{true}, R"({"state":"paired","connected":true})", "paired"},
      {slot_state::Paired{false}, R"({"state":"paired","connected":false})", "claimed"},
      {slot_state::Failed{"x"}, R"({"state":"failed","message":"x"})", "failed"},
      {slot_state::Unavailable{"no camera", {}}, R"({"state":"unavailable","message":"no camera","settings":null})",
       "unavailable"},
      {slot_state::Unavailable{"blocked", "camera"},
       R"({"state":"unavailable","message":"blocked","settings":"camera"})", "unavailable"},
      {slot_state::Skipped{}, R"({"state":"skipped"})", "skipped"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.state), c.text);
    // The expected JSON is the failure message because names repeat: two rows share "unavailable",
    // and only the text tells them apart.
    EXPECT_EQ(state_name(c.state), c.name) << c.text;
  }
}

// A slot counts as settled when it is recording, skipped or paired with a connected phone. One
// idle slot or one unconnected phone makes allSettled false. Readiness also needs a slot that is
// not skipped, so two skipped slots are settled but not ready.
TEST(RecorderSnapshotOf, ReadinessAndOrder) {
  struct Case {
    const char* name;
    std::vector<SlotView> slots;
    bool all_settled, ready;
  } cases[] = {
      {"no slots", {}, false, false},
      {"skipped and recording",
       {slot("screen", slot_state::Recording{}), slot("cam-1", slot_state::Skipped{})},
       true,
       true},
      {"both skipped", {slot("screen", slot_state::Skipped{}), slot("cam-1", slot_state::Skipped{})}, true, false},
      {"phone connected",
       {slot("screen", slot_state::Recording{}), slot("cam-1", slot_state::Paired{true})},
       true,
       true},
      {"phone not connected",
       {slot("screen", slot_state::Recording{}), slot("cam-1", slot_state::Paired{false})},
       false,
       false},
      {"one idle", {slot("screen", slot_state::Recording{}), slot("cam-1", slot_state::Idle{})}, false, false},
  };
  for (const auto& c : cases) {
    auto s = RecorderSnapshot::of(c.slots, false, true, std::nullopt, std::nullopt, false);
    EXPECT_EQ(s.all_settled, c.all_settled) << c.name;
    EXPECT_EQ(s.ready, c.ready) << c.name;
  }
  // The slots go in as screen, cam-2, cam-1 and must come back with cam-1 first and screen last,
  // so the snapshot orders them itself and does not keep the caller's order.
  auto s = RecorderSnapshot::of(
      {slot("screen", slot_state::Idle{}), slot("cam-2", slot_state::Idle{}), slot("cam-1", slot_state::Idle{})}, true,
      true, Prepared{"app-1", "economy", -1}, "No camera.", true);
  // ASSERT rather than EXPECT: a wrong count has to end the test before the vector is indexed.
  ASSERT_EQ(s.slots.size(), 3u);
  EXPECT_EQ(s.slots[0].id, "cam-1");
  EXPECT_EQ(s.slots[2].id, "screen");
  std::string text = to_text(s);
  // Only the tail is matched, so this does not depend on how slots are written. It shows that
  // Prepared is spread over the top-level keys applicationId, tier and score, and that a negative
  // score passes through unchanged.
  EXPECT_NE(
      text.find(R"("applicationId":"app-1","tier":"economy","score":-1,"unavailable":"No camera.","diskLow":true})"),
      std::string::npos)
      << text;
}

TEST(RecorderText, TotalsCamerasEnvironment) {
  // Pending is worked out from the counts: 3 of 5 uploaded gives true, 5 of 5 gives false.
  // Sweeping is simply the third argument.
  EXPECT_EQ(to_text(UploadTotals::of(5, 3, true)), R"({"total":5,"uploaded":3,"pending":true,"sweeping":true})");
  EXPECT_EQ(to_text(UploadTotals::of(5, 5, false)), R"({"total":5,"uploaded":5,"pending":false,"sweeping":false})");
  // Kind and virtual are separate facts, so a virtual camera can still be listed with kind "usb".
  EXPECT_EQ(to_text(std::vector<CameraListItem>{{"v:1", "OBS Virtual Camera", DeviceKind::usb, true}}),
            R"([{"id":"v:1","label":"OBS Virtual Camera","kind":"usb","virtual":true}])");

  EnvironmentReport env = two_screen_report();
  // A failure is turned into the word "failed", so the test shows a text mismatch instead of
  // reading a value that is not there.
  EXPECT_EQ(
      environment_text(env).value_or("failed"),
      R"({"displays":2,"virtualCameras":["OBS"],"vm":"KVM","vmMeasured":true,"remoteControl":[],)"
      R"("remoteSession":{"remote":false,"measured":true,"how":null},"screenCaptureApps":[],"screenshotDir":null,)"
      R"("displaysMeasured":true,"displayNames":["HDMI-1","eDP-1"],"sessionType":"x11"})");
  // A path with a non-ASCII letter must come through as plain UTF-8, neither escaped nor refused.
  env.screenshot_dir = std::filesystem::path("/home/é/Pictures");
  // Same facts, different key order: environment_text keeps the record's own order, while
  // environment_value goes through nlohmann::json, whose default object sorts its keys. The two
  // texts cannot be compared with each other directly.
  EXPECT_EQ(
      core::json::write(environment_value(env).value_or(nullptr)),
      R"({"displayNames":["HDMI-1","eDP-1"],"displays":2,"displaysMeasured":true,"remoteControl":[],)"
      R"("remoteSession":{"how":null,"measured":true,"remote":false},"screenCaptureApps":[],)"
      R"("screenshotDir":"/home/é/Pictures","sessionType":"x11","virtualCameras":["OBS"],"vm":"KVM","vmMeasured":true})");

  // Four ways to break UTF-8: a byte that never occurs in it, a lead byte with nothing after it,
  // an encoded surrogate, and an overlong form of the slash. Both functions must return the error
  // rather than replace the bytes.
  for (const char* bad : {"/home/\xff/x", "/home/\xc3", "/\xed\xa0\x80", "/\xc0\xaf"}) {
    env.screenshot_dir = std::filesystem::path(bad);
    EXPECT_EQ(environment_text(env).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(environment_value(env).error(), "path contains invalid UTF-8 characters");
  }
}

TEST(HeartbeatValues, SlotsSessionsAndReportItems) {
  SlotView cam = slot("cam-1", slot_state::Paired{false});
  // The notice is what sets the two slots apart below: the slot that has one is reported with
  // pictureFrozen true, the one without it with false.
  cam.notice = "frozen";
  std::vector<SlotView> slots{slot("screen", slot_state::Recording{}), cam};
  EXPECT_EQ(core::json::write(heartbeat_slots(slots)), R"({"cam-1":"claimed","screen":"recording"})");
  // The input pairs a session id with a slot id, and the result is keyed by session. Session s3
  // names cam-9, which is not among the slots; it is still reported, as "idle", instead of being
  // dropped.
  EXPECT_EQ(core::json::write(heartbeat_sessions({{"s2", "screen"}, {"s1", "cam-1"}, {"s3", "cam-9"}}, slots)),
            R"({"s1":{"pictureFrozen":true,"slot":"cam-1","state":"claimed"},)"
            R"("s2":{"pictureFrozen":false,"slot":"screen","state":"recording"},)"
            R"("s3":{"pictureFrozen":false,"slot":"cam-9","state":"idle"}})");

  std::vector<PartReportItem> parts;
  // The counter is unsigned, so the loop has to stop at 1: it ends when n becomes 0 and never
  // steps below that.
  for (std::uint32_t n = 60; n >= 1; --n) parts.push_back({"e" + std::to_string(n), n});
  nlohmann::json items = part_report_items(parts);
  // The report is cut to the first 50 entries by position, not by part number. The list starts at
  // 60, so the last one kept is 60 - 49 = 11, and parts 10 to 1 are left out.
  ASSERT_EQ(items.size(), 50u);
  EXPECT_EQ(core::json::write(items[0]), R"({"etag":"e60","n":60})");
  EXPECT_EQ(items[49]["n"], 11);
}

// The text of a record file the pages read.
std::string golden(const char* name) {
  // A file that cannot be opened gives an empty string, so a wrong name shows up as a failed
  // comparison against nothing, not as an error about the file.
  std::ifstream in(std::string(CORVANTIS_SOURCE_DIR) + "/tests/record/golden/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  // The texts under test end without a newline, while a saved file may end with several. Only
  // newlines are trimmed; a trailing space or carriage return still counts as a difference.
  std::string s = ss.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// One source for both sides: the pages' fake shell answers from these files.
TEST(RecordTexts, AreTheFilesThePagesRead) {
  EXPECT_EQ(to_text(RecorderSnapshot{}), golden("recorder_snapshot_empty.json"));
  // The same slots and values as in ReadinessAndOrder, but here the whole text counts, including
  // the sorted slots.
  EXPECT_EQ(to_text(RecorderSnapshot::of({slot("screen", slot_state::Idle{}), slot("cam-2", slot_state::Idle{}),
                                          slot("cam-1", slot_state::Idle{})},
                                         true, true, Prepared{"app-1", "economy", -1}, "No camera.", true)),
            golden("recorder_snapshot_prepared.json"));
  // The same values as in IdleSlotAndEmptySnapshot, so a change to the slot's text has to be made
  // there and in the golden file.
  SlotView screen{"screen", "Screen", {}, {}, true, slot_state::Idle{}, 0, 0, false, {}, {}, false};
  EXPECT_EQ(to_text(screen), golden("slot_view_idle.json"));
  SlotView cam{"cam-1",
               "Side",
               "USB Cam",
               "usb:1",
               false,
               slot_state::Failed{"The camera stopped."},
               1772877600000,
               1772877500000,
               true,
               SlotProgress{"completed", 1048576, 3, 1, "One part was lost."},
               "The picture has not changed.",
               true};
  EXPECT_EQ(to_text(cam), golden("slot_view_full.json"));
  // The same states in the same order as the table in SlotStates, written as one array, so a new
  // state belongs in both places and in the golden file.
  std::vector<SlotState> states{slot_state::Idle{},
                                slot_state::Preparing{},
                                slot_state::Starting{},
                                slot_state::Recording{},
                                slot_state::Draining{},
                                slot_state::Paired{true},
                                slot_state::Paired{false},
                                slot_state::Failed{"x"},
                                slot_state::Unavailable{"no camera", {}},
                                slot_state::Unavailable{"blocked", "camera"},
                                slot_state::Skipped{}};
  EXPECT_EQ(to_text(states), golden("slot_states.json"));
  EXPECT_EQ(to_text(UploadTotals::of(5, 3, true)), golden("upload_totals.json"));
  EXPECT_EQ(to_text(std::vector<CameraListItem>{{"v:1", "OBS Virtual Camera", DeviceKind::usb, true}}),
            golden("camera_list.json"));
  EnvironmentReport env = two_screen_report();
  EXPECT_EQ(environment_text(env).value_or("failed"), golden("environment.json"));
  // Fills what two_screen_report leaves empty: remote control, the way of the remote session,
  // capture apps and the screenshot folder. The measured flags for displays and the virtual
  // machine keep their defaults.
  EnvironmentReport w;
  w.displays = 1;
  w.remote_control = {"AnyDesk"};
  w.remote_session = {true, true, "xrdp"};
  w.screen_capture_apps = {"obs"};
  w.screenshot_dir = std::filesystem::path("/home/ana/Pictures");
  w.session_type = "wayland";
  EXPECT_EQ(environment_text(w).value_or("failed"), golden("environment_wayland.json"));
  // Three kinds of active: none for cam-1, one with a heartbeat for cam-2, and one without a
  // heartbeat for cam-3. The first and last must stay distinct, as null and as an object holding a
  // null.
  SlotStatusResponse r{
      {SlotStatus{"cam-1", false, {}, {}, {}, {}},
       SlotStatus{"cam-2", true, "phone", "Phone", "2026-03-07T12:04:00Z", ActiveStretch{"2026-03-07T12:04:30Z"}},
       SlotStatus{"cam-3", false, {}, {}, {}, ActiveStretch{}}}};
  // What `pair_status` hands the pages: the service's list as an array.
  EXPECT_EQ(to_text(r.slots), golden("pair_status.json"));
  // Each inner list is a pair that starts with a string, so nlohmann builds an object keyed by
  // slot, not an array. The three entries cover a finished slot, a failed one and one still
  // sending.
  const nlohmann::json finish = {{"cam-1", finalised_entry(FinalizeResponse{"completed", 1048576, 3, 1})},
                                 {"cam-2", error_entry("fatal: the session is closed")},
                                 {"screen", still_sending_entry()}};
  EXPECT_EQ(finish.dump(), golden("recording_finish.json"));
}
// A slot's pairing code (with / without the address a phone types) and the phone's camera
// grant, whose secret is never handed to a page.
TEST(RecorderRecordTexts, PairingCodeAndGrant) {
  // The two codes differ only in slot and in the last field, the typed address, which the second
  // one lacks.
  std::vector<PairingCode> codes{{"ABCD2345", "data:image/svg+xml;base64,PHN2Zy8+", "2026-10-01T12:00:30Z",
                                  "2026-10-01T12:10:00Z", "cam-2", "fonmarra.example/hop-in"},
                                 {"ABCD2345", "data:image/svg+xml;base64,PHN2Zy8+", "2026-10-01T12:00:30Z",
                                  "2026-10-01T12:10:00Z", "cam-1", std::nullopt}};
  EXPECT_EQ(to_text(codes), golden("pairing_codes.json"));
  Grant grant{"secret", "app1", "cam-2", "Second camera", "2026-10-01T13:00:00Z", "fonmarra"};
  // The whole text is compared, so a key added to the grant's output fails here. Before changing
  // the golden file to match, make sure the grant's first field has not entered it.
  EXPECT_EQ(to_text(grant), golden("camera_grant.json"));
}
}  // namespace
}  // namespace record
