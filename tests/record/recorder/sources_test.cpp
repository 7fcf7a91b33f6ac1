/*
 * Checks how a list of capture devices and the wanted camera slots become the sources of a
 * recording, with their labels, bound devices and reasons. The devices are made up, so no camera
 * or screen is needed. Slot specs are read from JSON and turned into numbered entries;
 * list_sources then binds the front camera and the screen, or gives a reason why it cannot, and
 * leaves further cameras unbound.
 */
#include "record/recorder/sources.hpp"

#include <gtest/gtest.h>

namespace {

using namespace record;

// Each camera gets the same kind, including those labelled as built-in or virtual, so a choice
// between them here cannot come from the kind.
CaptureDevice cam(std::string id, std::string label) { return {std::move(id), std::move(label), DeviceKind::usb}; }
CaptureDevice screen() { return {"desktop", "Your whole screen", DeviceKind::screen}; }

std::vector<std::string> ids(const std::vector<SourceEntry>& e) {
  std::vector<std::string> out;
  for (const auto& s : e) out.push_back(s.view.id);
  return out;
}

TEST(SourceLabels, ByIdentifier) {
  // The part after "cam-" is read as a number, so "02" and "+7" give 2 and 7. 4294967296 is one
  // more than 32 unsigned bits can hold, so that id is its own label, as are those with no number
  // or a negative one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"screen", "Your whole screen"},
      {"cam-1", "Your front camera"},
      {"cam-2", "Camera 2"},
      {"cam-02", "Camera 2"},
      {"cam-01", "Camera 1"},
      {"cam-+7", "Camera 7"},
      {"cam-", "cam-"},
      {"cam-x", "cam-x"},
      {"cam-4294967296", "cam-4294967296"},
      {"cam--1", "cam--1"},
      {"mic", "mic"},
  };
  for (const auto& [id, label] : cases) EXPECT_EQ(source_labels(id), label) << id;
}

TEST(CameraSlotSpecs, ObjectsAndOneElementLists) {
  auto specs = read_camera_slot_specs(nlohmann::json::parse(R"([{"label":"Desk"},["Side"],{},[null],{"label":null}])"));
  ASSERT_TRUE(specs) << specs.error();
  ASSERT_EQ(specs->size(), 5u);
  EXPECT_EQ((*specs)[0].label, "Desk");
  EXPECT_EQ((*specs)[1].label, "Side");
  EXPECT_FALSE((*specs)[2].label);
  EXPECT_FALSE((*specs)[3].label);
  EXPECT_FALSE((*specs)[4].label);
  // One bad entry refuses the whole list, as does a top level that is not an array.
  for (const char* bad : {R"({"label":"x"})", R"([5])", R"([["a","b"]])", R"([{"label":3}])"})
    EXPECT_FALSE(read_camera_slot_specs(nlohmann::json::parse(bad))) << bad;
}

TEST(CameraEntries, TrimmedLabelsDefaultsAndAtMostFive) {
  // Labels are trimmed first, so one of spaces alone counts as missing and takes the default for
  // its position. The sixth entry is dropped without an error.
  std::vector<CameraSlotSpec> specs = {{"  Desk  "}, {"   "}, {std::nullopt}, {"d"}, {"e"}, {"sixth"}};
  auto e = camera_entries(specs);
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0], (CameraSlot{"cam-1", "Desk"}));
  EXPECT_EQ(e[1], (CameraSlot{"cam-2", "Camera 2"}));
  EXPECT_EQ(e[2], (CameraSlot{"cam-3", "Camera 3"}));
  EXPECT_EQ(e[4], (CameraSlot{"cam-5", "e"}));
  // The first slot's default differs from the numbered ones of the others.
  EXPECT_EQ(camera_entries({{" "}})[0].label, "Your front camera");
}

TEST(ListSources, CameraCountAndScreen) {
  const std::vector<CaptureDevice> devices = {cam("/dev/video0", "USB Cam"), screen()};
  struct Case {
    std::optional<std::uint32_t> count;
    bool screen;
    std::vector<std::string> ids;
  };
  // No count and a count of 0 both give one camera, and 9 is cut to five. The screen comes last
  // and is not part of that limit.
  const std::vector<Case> cases = {
      {std::nullopt, true, {"cam-1", "screen"}},
      {0u, true, {"cam-1", "screen"}},
      {3u, false, {"cam-1", "cam-2", "cam-3"}},
      {9u, true, {"cam-1", "cam-2", "cam-3", "cam-4", "cam-5", "screen"}},
  };
  for (const auto& c : cases) {
    auto s = list_sources(devices, {}, c.count, c.screen);
    EXPECT_EQ(ids(s), c.ids);
    EXPECT_TRUE(s[0].view.required);
    EXPECT_EQ(s[0].view.label, "Your front camera");
    EXPECT_EQ(s[0].view.device_id, "/dev/video0");
    EXPECT_EQ(s[0].view.device, "USB Cam");
    for (std::size_t i = 1; i < s.size(); ++i) {
      if (s[i].view.id == "screen") continue;
      // Cameras after the first are optional: they have no device yet, and that is no failure, so
      // no reason is given either.
      EXPECT_FALSE(s[i].view.required);
      EXPECT_FALSE(s[i].device);
      EXPECT_FALSE(s[i].reason);
    }
  }
  // Given specs win over the count: one spec and a count of 4 give one camera.
  auto with_specs = list_sources(devices, {{"Front"}}, 4u, true);
  EXPECT_EQ(ids(with_specs), (std::vector<std::string>{"cam-1", "screen"}));
  EXPECT_EQ(with_specs[0].view.label, "Front");
  EXPECT_EQ(with_specs[1].view.device_id, "desktop");
  EXPECT_FALSE(with_specs[1].view.prefer_phone);
}

TEST(ListSources, FrontCameraChoice) {
  struct Case {
    const char* name;
    std::vector<CaptureDevice> devices;
    std::optional<std::string> chosen;
    std::optional<std::string> reason;
  };
  // The order of the devices does not decide alone: the integrated camera wins from second place.
  // A desk view is taken when nothing else is there, a virtual camera not even then, and the
  // reason names the first one listed.
  const std::vector<Case> cases = {
      {"built-in before external", {cam("a", "Logitech C920"), cam("b", "Integrated Webcam")}, "b", std::nullopt},
      {"desk view passed over", {cam("a", "FaceTime Desk View Camera"), cam("b", "Logitech C920")}, "b", std::nullopt},
      {"only desk view", {cam("a", "Desk View Camera")}, "a", std::nullopt},
      {"virtual passed over", {cam("a", "OBS Virtual Camera"), cam("b", "USB Cam")}, "b", std::nullopt},
      {"only virtual",
       {cam("a", "OBS Virtual Camera"), cam("b", "ManyCam")},
       std::nullopt,
       "OBS Virtual Camera is a virtual camera and cannot be used for an exam. Connect a real camera."},
      {"none", {}, std::nullopt, "This machine has no camera."},
  };
  for (const auto& c : cases) {
    auto s = list_sources(c.devices, {}, std::nullopt, false);
    ASSERT_EQ(s.size(), 1u) << c.name;
    // A missing device becomes an empty optional, so cases with and without a choice share one
    // check.
    EXPECT_EQ(s[0].device ? std::optional(s[0].device->id) : std::nullopt, c.chosen) << c.name;
    EXPECT_EQ(s[0].reason, c.reason) << c.name;
  }
}

TEST(ListSources, NoScreenDevice) {
  auto s = list_sources({cam("a", "Cam")}, {}, std::nullopt, true);
  // The screen keeps its place as a required entry, with a reason in place of a device.
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].reason, "This machine offers no screen to record.");
  EXPECT_TRUE(s[1].view.required);
  EXPECT_FALSE(s[1].view.device_id);
}

TEST(ListSources, ARefusedScreenIsNotBoundEvenWhenListed) {
  const CaptureDevice screen{"desktop", "Your whole screen", DeviceKind::screen};
  // The last argument is a refusal: it beats the screen in the device list and becomes the entry's
  // reason, while the camera is bound as usual.
  auto s = list_sources({cam("a", "Cam"), screen}, {}, std::nullopt, true, std::string("no screen here"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].reason, "no screen here");
  EXPECT_FALSE(s[1].device);
  EXPECT_FALSE(s[1].view.device_id);
  EXPECT_EQ(s[0].device->id, "a");
  EXPECT_EQ(screen_capture_refusal("wayland"), std::string(kWaylandScreenText));
  // The match is exact, so even "Wayland" with a capital is not refused.
  for (const char* other : {"x11", "tty", "unspecified", "windows", "Wayland"})
    EXPECT_EQ(screen_capture_refusal(other), std::nullopt) << other;
}

}  // namespace
