/*
 * Tests how preview pictures are read from disk as data URLs, which picture a slot shows, and how
 * a camera preview is planned and started. The picture tests write small files into the fixture's
 * folder and compare the answer with the base64 of the same bytes. The start test puts failing
 * hooks in place of the capture program, so no camera or process is needed.
 */
#include "record/recorder/previews.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "record/temp_dir.hpp"

namespace {

using namespace record;
using Previews = record::testing::TempDir;

// FF D8 opens a JPEG and FF D9 closes it; the text between them is no image data, so only the
// markers can make it pass. The pieces are joined as strings because a hex escape takes every hex
// digit after it: written in one literal, the b of body would become part of the D8 escape.
const std::string kJpeg = std::string("\xFF\xD8", 2) + "body" + std::string("\xFF\xD9", 2);

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once. Binary mode keeps the bytes as given.
void write(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The smallest picture accepted is the two markers alone, four bytes. An end marker without the
// opening one is refused, also behind the start of another format.
TEST_F(Previews, DataUrlOnlyOfCompletePictures) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {kJpeg, true},
      {std::string("\xFF\xD8\xFF\xD9", 4), true},
      {std::string("\xFF\xD8", 2) + "cut short", false},
      {std::string("\xFF\xD9", 2), false},
      {"", false},
      {"GIF89a" + std::string("\xFF\xD9", 2), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto p = dir_ / ("p" + std::to_string(i) + ".jpg");
    write(p, cases[i].first);
    auto url = preview_data_url(p);
    EXPECT_EQ(url.has_value(), cases[i].second) << i;
    if (url) {
      EXPECT_EQ(*url, "data:image/jpeg;base64," + core::base64_encode(std::string_view(cases[i].first)));
    }
  }
  EXPECT_FALSE(preview_data_url(dir_ / "missing.jpg"));
}

// Zero-padded names make path order the order of age, so 000010 comes after 000009. The .JPG and
// .jpeg files sort later still but hold other bytes, so taking one of them would show in the
// result.
TEST_F(Previews, NewestStillByPathOrderLowerCaseJpgOnly) {
  const auto stills = dir_ / "stills";
  write(stills / "000009.jpg", kJpeg);
  const std::string newer = std::string("\xFF\xD8", 2) + "newer" + std::string("\xFF\xD9", 2);
  write(stills / "000010.jpg", newer);
  write(stills / "000011.JPG", kJpeg);
  write(stills / "000012.jpeg", kJpeg);
  EXPECT_EQ(newest_still_data_url(stills), "data:image/jpeg;base64," + core::base64_encode(std::string_view(newer)));
  // The newest one cut short gives nothing; no older still is tried.
  write(stills / "000013.jpg", std::string("\xFF\xD8", 2));
  EXPECT_FALSE(newest_still_data_url(stills));
  EXPECT_FALSE(newest_still_data_url(dir_ / "nothing"));
}

// The function is given the stills folder and looks for preview.jpg in its parent.
TEST_F(Previews, ThumbnailPrefersThePreviewBesideTheStills) {
  const auto stills = dir_ / "slot" / "stills";
  write(stills / "000001.jpg", kJpeg);
  const std::string preview = std::string("\xFF\xD8", 2) + "preview" + std::string("\xFF\xD9", 2);
  EXPECT_EQ(slot_thumbnail(stills), "data:image/jpeg;base64," + core::base64_encode(std::string_view(kJpeg)));
  write(dir_ / "slot" / "preview.jpg", preview);
  EXPECT_EQ(slot_thumbnail(stills), "data:image/jpeg;base64," + core::base64_encode(std::string_view(preview)));
  write(dir_ / "slot" / "preview.jpg", "half");  // being rewritten: the still shows
  EXPECT_EQ(slot_thumbnail(stills), "data:image/jpeg;base64," + core::base64_encode(std::string_view(kJpeg)));
}

// A folder under a picture's name (left by a tool, or a damaged disk) is no picture: the
// thumbnail answers the next picture there is, or none, and never fails.
TEST_F(Previews, AFolderNamedLikeAPictureIsNoPicture) {
  const auto slot = dir_ / "folders";
  const auto stills = slot / "stills";
  std::filesystem::create_directories(slot / "preview.jpg");
  EXPECT_FALSE(preview_data_url(slot / "preview.jpg"));
  EXPECT_FALSE(slot_thumbnail(stills)) << "no stills yet";
  write(stills / "000001.jpg", kJpeg);
  EXPECT_EQ(slot_thumbnail(stills), "data:image/jpeg;base64," + core::base64_encode(std::string_view(kJpeg)));
  // The folder sorts after 000001.jpg and so counts as the newest still; the good picture before
  // it is not tried.
  std::filesystem::create_directories(stills / "000002.jpg");
  EXPECT_FALSE(newest_still_data_url(stills));
  EXPECT_FALSE(slot_thumbnail(stills));
}

TEST_F(Previews, PlanByTierAndKind) {
  CaptureDevice camera{"/dev/video0", "Cam", DeviceKind::usb};
  auto p = preview_plan(camera, {{30, 640, 480}}, QualityTier::balanced, dir_ / "stills");
  EXPECT_TRUE(p.preview);
  EXPECT_EQ(p.rate, 15u);
  EXPECT_EQ(p.max_width, 640u);
  EXPECT_EQ(p.stills_every, 5u);
  EXPECT_EQ(p.modes.size(), 1u);
  // The screen gets the same mode list as the camera, and its plan drops it.
  auto s = preview_plan({"desktop", "Your whole screen", DeviceKind::screen}, {{30, 640, 480}}, QualityTier::high,
                        dir_ / "stills");
  EXPECT_TRUE(s.modes.empty());
  EXPECT_EQ(s.rate, 8u);
  EXPECT_EQ(s.max_width, 1280u);
}

// The sidecar is probed first, and its failure ends the start before the camera is asked for its
// modes.
TEST_F(Previews, StartReportsTheSidecarFailureUnchanged) {
  PreviewStarter starter;
  starter.probe = [] { return std::expected<Sidecar, CaptureError>(std::unexpect, CaptureError::unavailable("gone")); };
  bool probed_modes = false;
  starter.modes = [&](const std::filesystem::path&, const std::string&) {
    probed_modes = true;
    return std::vector<CameraMode>{};
  };
  auto started =
      start_camera_preview("cam-1", {"/dev/video0", "Cam", DeviceKind::usb}, QualityTier::economy, dir_, starter);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), CaptureError::unavailable("gone"));
  EXPECT_FALSE(probed_modes);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "preview"));  // no folder made by the start itself
}

}  // namespace
