// The recording records as the core writes them are the files under tests/record/golden that
// the pages' fake shell builds its recording answers from.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "record/recorder/finish.hpp"
#include "record/recorder_records.hpp"
#include "record/slot_status.hpp"

namespace record {
namespace {

using core::json::to_text;

std::string golden(const char* name) {
  std::ifstream in(std::string(CORVANTIS_SOURCE_DIR) + "/tests/record/golden/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

SlotView slot(std::string id, SlotState state) {
  SlotView v;
  v.id = std::move(id);
  v.label = v.id;
  v.state = std::move(state);
  return v;
}

// One source for both sides: the pages' fake shell answers from these files.
TEST(RecordTexts, AreTheFilesThePagesRead) {
  EXPECT_EQ(to_text(RecorderSnapshot{}), golden("recorder_snapshot_empty.json"));
  EXPECT_EQ(to_text(RecorderSnapshot::of({slot("screen", slot_state::Idle{}), slot("cam-2", slot_state::Idle{}),
                                          slot("cam-1", slot_state::Idle{})},
                                         true, true, Prepared{"app-1", "economy", -1}, "No camera.", true)),
            golden("recorder_snapshot_prepared.json"));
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
  EnvironmentReport env;
  env.displays = 2;
  env.virtual_cameras = {"OBS"};
  env.vm = "KVM";
  env.vm_measured = true;
  env.remote_session = {false, true, {}};
  env.displays_measured = true;
  env.display_names = {"HDMI-1", "eDP-1"};
  env.session_type = "x11";
  EXPECT_EQ(environment_text(env).value_or("failed"), golden("environment.json"));
  EnvironmentReport w;
  w.displays = 1;
  w.remote_control = {"AnyDesk"};
  w.remote_session = {true, true, "xrdp"};
  w.screen_capture_apps = {"obs"};
  w.screenshot_dir = std::filesystem::path("/home/ana/Pictures");
  w.session_type = "wayland";
  EXPECT_EQ(environment_text(w).value_or("failed"), golden("environment_wayland.json"));
  SlotStatusResponse r{
      {SlotStatus{"cam-1", false, {}, {}, {}, {}},
       SlotStatus{"cam-2", true, "phone", "Phone", "2026-03-07T12:04:00Z", ActiveStretch{"2026-03-07T12:04:30Z"}},
       SlotStatus{"cam-3", false, {}, {}, {}, ActiveStretch{}}}};
  EXPECT_EQ(to_text(r), golden("slot_status_response.json"));
  const nlohmann::json finish = {{"cam-1", finalised_entry(FinalizeResponse{"completed", 1048576, 3, 1})},
                                 {"cam-2", error_entry("fatal: the session is closed")},
                                 {"screen", still_sending_entry()}};
  EXPECT_EQ(finish.dump(), golden("recording_finish.json"));
}
}  // namespace
}  // namespace record
