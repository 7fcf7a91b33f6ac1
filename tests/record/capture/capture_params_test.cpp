#include "record/capture/capture_params.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace record {
namespace {

using Args = std::vector<std::string>;

const CaptureSystem kWindows{CaptureTable::windows, {}};
const CaptureSystem kX11{CaptureTable::x11_v4l2, ":7"};

CaptureParams params_for(CaptureDevice source, std::size_t tier, bool preview,
                         std::filesystem::path stills = "/data/st/1/stills") {
  auto e = encoding_table(source.kind, tier);
  return CaptureParams{std::move(source), std::move(stills),  {}, e.max_width, e.max_height, e.rate,
                       e.bitrate,         e.keyframe_seconds, 5,  preview};
}

const CaptureDevice kScreen{"desktop", "Your whole screen", DeviceKind::screen};

const Args kPreviewOutputs = {"-map", "0:v", "-vf",    "fps=8,scale=-2:180",    "-q:v", "7", "-update",
                              "1",    "-f",  "image2", "/data/st/1/preview.jpg"};

Args joined(std::initializer_list<Args> parts) {
  Args all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(CaptureLines, ScreenCaptureAtBalancedOnBothTables) {
  const Args head = {"-hide_banner", "-loglevel", "error", "-y"};
  const Args outputs = {
      "-map", "0:v", "-c:v", "h264_mf", "-b:v", "500000", "-maxrate", "500000", "-bufsize", "1000000", "-pix_fmt",
      "yuv420p", "-g", "20", "-vf", "fps=5,scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2",
      "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-f", "mp4", "pipe:1",
      // stills
      "-map", "0:v", "-vf", "fps=1/5,scale=320:240", "-q:v", "6", "-f", "image2", "/data/st/1/stills/%06d.jpg"};
  auto params = params_for(kScreen, 1, false);

  auto windows = sidecar_output_args(params, "h264_mf", kWindows);
  EXPECT_EQ(windows.size(), 51u);
  EXPECT_EQ(windows, joined({head, {"-f", "gdigrab", "-framerate", "5", "-i", "desktop"}, outputs, kPreviewOutputs}));

  auto x11 = sidecar_output_args(params, "h264_mf", kX11);
  EXPECT_EQ(x11, joined({head, {"-f", "x11grab", "-framerate", "5", "-i", ":7"}, outputs, kPreviewOutputs}));
}

TEST(CaptureLines, PreviewHasNoStdinNoEncoderAndOnlyThePreviewPicture) {
  const Args head = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  struct Case {
    CaptureSystem system;
    CaptureDevice source;
    Args input;
  } cases[] = {
      {kWindows, kScreen, {"-f", "gdigrab", "-framerate", "5", "-i", "desktop"}},
      {kX11, kScreen, {"-f", "x11grab", "-framerate", "5", "-i", ":7"}},
      {kWindows,
       {"@device_pnp_\\\\?\\usb#vid", "HD Cam", DeviceKind::usb},
       {"-f", "dshow", "-video_size", "640x480", "-i", "video=@device_pnp_\\\\?\\usb#vid"}},
      {kX11,
       {"/dev/video2", "HD Cam", DeviceKind::integrated},
       {"-f", "v4l2", "-video_size", "640x480", "-i", "/dev/video2"}},
  };
  for (const auto& c : cases) {
    auto args = sidecar_output_args(params_for(c.source, 1, true), "", c.system);
    EXPECT_EQ(args.size(), 22u);
    EXPECT_EQ(args, joined({head, c.input, kPreviewOutputs})) << c.input[1];
  }
}

TEST(CaptureLines, CameraCaptureAtEconomy) {
  auto params = params_for({"HD Web Cam", "HD Web Cam", DeviceKind::integrated}, 0, false);
  params.modes = {{30.0, 640, 480}, {30.0, 1280, 720}};

  auto windows = sidecar_output_args(params, "h264_nvenc", kWindows);
  ASSERT_EQ(windows.size(), 51u);
  // The name with its blanks stays one argument, unquoted.
  EXPECT_EQ(Args(windows.begin() + 4, windows.begin() + 10),
            (Args{"-f", "dshow", "-video_size", "640x480", "-i", "video=HD Web Cam"}));
  EXPECT_EQ(windows[19], "500000");  // -bufsize
  EXPECT_EQ(windows[23], "20");      // -g
  EXPECT_TRUE(windows[25].starts_with("fps=10,scale=480:360:")) << windows[25];

  params.source.id = "/dev/video0";
  auto x11 = sidecar_output_args(params, "h264_nvenc", kX11);
  ASSERT_EQ(x11.size(), 51u);
  EXPECT_EQ(Args(x11.begin() + 4, x11.begin() + 10),
            (Args{"-f", "v4l2", "-video_size", "640x480", "-i", "/dev/video0"}));
  EXPECT_EQ(Args(x11.begin() + 10, x11.end()), Args(windows.begin() + 10, windows.end()));
}

// The test cameras read FFmpeg's pattern, the second one grey, and only where the system
// offers them; elsewhere the same id is a device name like any other.
TEST(CaptureLines, TestCamerasReadTheirOwnPatterns) {
  const CaptureSystem offered{CaptureTable::x11_v4l2, ":7", true};
  struct Case {
    CaptureDevice source;
    CaptureSystem system;
    Args input;
  } cases[] = {
      {test_camera_device(), offered, {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30,realtime"}},
      {second_test_camera_device(),
       offered,
       {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=30,format=gray,realtime"}},
      {second_test_camera_device(), kX11, {"-f", "v4l2", "-video_size", "640x480", "-i", "corvantis-test-camera-2"}},
  };
  for (const auto& c : cases) {
    auto params = params_for(c.source, 1, false);
    params.modes = test_camera_modes();
    EXPECT_EQ(sidecar_input_args(params, c.system), c.input) << c.source.id;
  }
}

TEST(CaptureLines, ZeroRateAndZeroStillsFallBackToOne) {
  auto params = params_for(kScreen, 1, false);
  params.rate = 0;
  params.stills_every = 0;
  auto args = sidecar_output_args(params, "h264_mf", kWindows);
  EXPECT_EQ(args[7], "0");  // the screen input keeps the rate as given
  EXPECT_EQ(args[23], "1");
  EXPECT_TRUE(args[25].starts_with("fps=1,scale=")) << args[25];
  EXPECT_EQ(args[34], "fps=1/1,scale=320:240");
}

TEST(CaptureLines, StillsFolderWithoutParentLeavesThePreviewOut) {
  for (const char* stills : {"", "/"}) {
    auto args = sidecar_output_args(params_for(kScreen, 1, false, stills), "h264_mf", kWindows);
    EXPECT_EQ(args.size(), 40u) << stills;
    EXPECT_TRUE(preview_args(stills).empty()) << stills;
  }
  // A trailing separator still names the folder, whose parent takes the picture.
  EXPECT_EQ(preview_args("/data/st/1/stills/").back(), "/data/st/1/preview.jpg");
}

TEST(FitCameraMode, PicksTheSmallestCoveringModeOfTheRightRate) {
  struct Case {
    const char* name;
    std::vector<CameraMode> modes;
    std::uint32_t w, h, r;
    CameraMode want;
  } cases[] = {
      {"smallest covering", {{30, 640, 480}, {30, 1280, 720}, {30, 1920, 1080}}, 1280, 720, 20, {30, 1280, 720}},
      {"none covers: largest", {{30, 640, 480}, {30, 800, 600}}, 1280, 720, 15, {30, 800, 600}},
      {"rate filter", {{5, 1280, 720}, {30, 640, 480}}, 1280, 720, 30, {30, 640, 480}},
      {"none fast enough: all", {{5, 1280, 720}, {10, 640, 480}}, 1280, 720, 30, {5, 1280, 720}},
      {"29.99 counts as 30", {{29.99, 1280, 720}, {60, 640, 480}}, 1280, 720, 30, {29.99, 1280, 720}},
      {"29.97 does not", {{29.97, 1280, 720}, {60, 640, 480}}, 1280, 720, 30, {60, 640, 480}},
      {"29.9 does not", {{29.9, 1280, 720}, {60, 640, 480}}, 1280, 720, 30, {60, 640, 480}},
      {"same shape preferred", {{30, 1280, 1024}, {30, 1920, 1080}}, 1280, 720, 30, {30, 1920, 1080}},
      {"covering ties: earlier", {{30, 1280, 1024}, {30, 1024, 1280}}, 800, 600, 30, {30, 1280, 1024}},
      {"largest ties: later", {{30, 800, 600}, {30, 600, 800}}, 1280, 720, 30, {30, 600, 800}},
      {"empty: default", {}, 1280, 720, 30, default_camera_mode},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_camera_mode(c.modes, c.w, c.h, c.r), c.want) << c.name;
  }
}

TEST(EncodingTable, TierBeyondHighCountsAsHigh) {
  EXPECT_EQ(encoding_table(DeviceKind::phone, 7), encoding_table(DeviceKind::usb, 2));
  EXPECT_EQ(encoding_table(DeviceKind::phone, 7).rate, 20u);
}

}  // namespace
}  // namespace record
