// The real sidecar: the LGPL FFmpeg that tools/desktop/build-ffmpeg.sh builds, placed beside
// this test program by the build, capturing a real X display (run-under-xvfb.sh starts one)
// and the synthetic test camera. What it records is read back with Debian's ffprobe.
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/atomic_file.hpp"
#include "platform/automation.hpp"
#include "platform/child_process.hpp"
#include "record/capture/cameras.hpp"
#include "record/capture/encoder.hpp"
#include "record/capture/sidecar.hpp"
#include "record/collected_output.hpp"
#include "record/temp_dir.hpp"

namespace record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kFfprobe = "/usr/bin/ffprobe";
constexpr const char* kDebianFfmpeg = "/usr/bin/ffmpeg";
constexpr std::chrono::milliseconds kLongGrace = 60s;

// A complete JPEG file: begins FF D8, ends FF D9.
bool is_complete_jpeg(const fs::path& file) {
  auto bytes = core::read_file(file);
  if (!bytes || bytes->size() < 4) return false;
  auto u = [&](std::size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
  return u(0) == 0xFF && u(1) == 0xD8 && u(bytes->size() - 2) == 0xFF && u(bytes->size() - 1) == 0xD9;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

class RealSidecar : public testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    auto probed = probe_sidecar();
    ASSERT_TRUE(probed) << probed.error().display();
    sidecar_.emplace(std::move(*probed));
    // A grace far longer than FFmpeg needs to end after "q", even on a loaded machine: a quit
    // that returns well inside it ended by itself, not at the kill that follows the grace.
    sidecar_->quit_grace = kLongGrace;
  }

  CaptureParams params(const CaptureDevice& device, bool preview, std::size_t tier = 1) const {
    auto e = encoding_table(device.kind, tier);
    std::vector<CameraMode> modes;
    if (device.kind != DeviceKind::screen) modes = probe_camera_modes(sidecar_->path, device.id);
    // A still every second, not every five: the first one, which the tests wait for, comes
    // out as soon as FFmpeg has seen half a second of frames.
    return CaptureParams{device,    dir_ / "stretch" / "stills", modes, e.max_width, e.max_height, e.rate,
                         e.bitrate, e.keyframe_seconds,          1,     preview};
  }

  // What ffprobe says of the stream's video: "codec,width,height" (and ",frames" counted).
  std::string probe_stream(const std::string& bytes, bool count_frames = false) const {
    auto file = dir_ / "stream.mp4";
    std::ofstream(file, std::ios::binary) << bytes;
    std::vector<std::string> args = {
        "-v",
        "error",
        "-select_streams",
        "v:0",
        "-show_entries",
        count_frames ? "stream=codec_name,width,height,nb_read_frames" : "stream=codec_name,width,height",
        "-of",
        "csv=p=0",
        file.string()};
    if (count_frames) args.insert(args.begin(), "-count_frames");
    auto ran = platform::run_collected(kFfprobe, args, 20s);
    if (!ran || ran->timed_out) return "<ffprobe did not run>";
    std::string out = ran->out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out + ran->err;
  }

  // Runs a capture for a few seconds: the stream, and the stills and preview it wrote.
  std::string capture(const CaptureDevice& device, std::chrono::milliseconds length) {
    auto stream = std::make_shared<testing::Collected>();
    auto p = params(device, false);
    auto started = sidecar_->sidecar_spawn(p, testing::collect_into(stream), encoder_chooser());
    EXPECT_TRUE(started) << (started ? "" : started.error().display());
    if (!started) return {};
    EXPECT_TRUE(wait_until([&] { return fs::exists(dir_ / "stretch" / "stills" / "000001.jpg"); }, 15s))
        << sidecar_->sidecar_stderr_tail().value_or("");
    std::this_thread::sleep_for(length);
    EXPECT_TRUE(sidecar_->sidecar_is_running()) << sidecar_->sidecar_stderr_tail().value_or("");
    auto quitting = std::chrono::steady_clock::now();
    sidecar_->sidecar_quit();
    // It ended by itself after "q" rather than at the kill that follows the grace.
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, kLongGrace / 2);
    EXPECT_EQ(stream->ended.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard hold(stream->lock);
    return stream->bytes;
  }

  std::optional<Sidecar> sidecar_;
};

TEST_F(RealSidecar, TheBuildCheckAcceptsItAndTheTestEncodeChoosesOpenH264) {
  EXPECT_EQ(sidecar_->path.filename(), "corvantis-ffmpeg");
  auto chosen = choose_encoder(*sidecar_);
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(chosen->encoder, "libopenh264");
  EXPECT_EQ(chosen->score, 1.0);
}

TEST_F(RealSidecar, ScreenCaptureGivesFragmentedH264WithStillsAndAPreview) {
  auto args = sidecar_output_args(params(screen_device(), false), "libopenh264", native_capture_system());
  ASSERT_EQ(args.size(), 51u);
  auto bytes = capture(screen_device(), 1000ms);  // a second of frames after the first still
  // Front to back with no seek: a movie header without samples, then fragments.
  ASSERT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  EXPECT_NE(bytes.find("mvex"), std::string::npos);
  EXPECT_NE(bytes.find("moof"), std::string::npos);
  // Xvfb's 1600 x 1000 screen scaled into 1280 x 720, its shape kept, both sides even.
  EXPECT_EQ(probe_stream(bytes), "h264,1152,720");
  EXPECT_TRUE(is_complete_jpeg(dir_ / "stretch" / "stills" / "000001.jpg"));
  EXPECT_TRUE(is_complete_jpeg(dir_ / "stretch" / "preview.jpg"));
}

// The capture line as the program runs it: "q" on standard input ends FFmpeg with exit 0.
TEST_F(RealSidecar, QOnStandardInputEndsTheCaptureWithExitZero) {
  auto p = params(screen_device(), false);
  fs::create_directories(p.stills_dir);
  platform::ChildOptions options{sidecar_->path, sidecar_output_args(p, "libopenh264", native_capture_system())};
  options.input = platform::ChildStream::pipe;
  options.error = platform::ChildStream::null;
  auto child = platform::spawn_child(options);
  ASSERT_TRUE(child) << child.error().text;
  std::string bytes;
  std::thread reader([&] {
    char buffer[65536];
    while (true) {
      auto got = child->output->read(buffer);
      if (!got || *got == 0) break;
      bytes.append(buffer, *got);
    }
  });
  ASSERT_TRUE(wait_until([&] { return fs::exists(p.stills_dir / "000001.jpg"); }, 15s));
  std::this_thread::sleep_for(500ms);  // some frames into the stream before the quit
  ASSERT_TRUE(child->input->write(std::string_view("q")));
  child->input->close();
  auto status = child->process.wait();
  reader.join();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->signalled);
  EXPECT_EQ(status->value, 0);
  EXPECT_EQ(probe_stream(bytes).substr(0, 5), "h264,");
}

TEST_F(RealSidecar, APreviewGivesItsPicture) {
  auto p = params(screen_device(), true);
  ASSERT_EQ(sidecar_output_args(p, "", native_capture_system()).size(), 22u);
  auto stream = std::make_shared<testing::Collected>();
  ASSERT_TRUE(sidecar_->sidecar_spawn(p, testing::collect_into(stream), nullptr));
  EXPECT_TRUE(wait_until([&] { return is_complete_jpeg(dir_ / "stretch" / "preview.jpg"); }, 15s))
      << sidecar_->sidecar_stderr_tail().value_or("");
  auto quitting = std::chrono::steady_clock::now();
  sidecar_->sidecar_quit();
  // A preview is killed at once: no grace is waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - quitting, kLongGrace / 2);
  EXPECT_EQ(stream->size(), 0u);  // a preview writes no stream
}

// The synthetic camera of test builds records like a camera: FFmpeg's test pattern, paced
// in real time, at the camera tier's size.
TEST_F(RealSidecar, TheTestCameraRecordsLikeACamera) {
  platform::offer_test_camera();
  auto listed = list_cameras(sidecar_->path);
  ASSERT_GE(listed.size(), 2u);
  const auto& camera = listed[listed.size() - 2];
  EXPECT_EQ(camera.id, "corvantis-test-camera");
  EXPECT_EQ(camera.label, "Corvantis test camera");
  EXPECT_EQ(camera.kind, DeviceKind::integrated);
  EXPECT_EQ(listed.back().kind, DeviceKind::screen);

  auto started = std::chrono::steady_clock::now();
  auto bytes = capture(test_camera_device(), 2000ms);
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto probed = probe_stream(bytes, true);
  ASSERT_EQ(probed.substr(0, 13), "h264,640,480,") << probed;
  // Paced like a camera (15 frames a second at this tier), not made as fast as the machine
  // allows: no more frames than the time it ran gives.
  auto frames = std::stod(probed.substr(13));
  EXPECT_GT(frames, 10);
  EXPECT_LE(frames, (seconds + 1) * 15) << seconds << " s";
  EXPECT_TRUE(is_complete_jpeg(dir_ / "stretch" / "preview.jpg"));
}

// Debian's own ffmpeg is a GPL build: placed as the sidecar, it is refused.
TEST(DebianFfmpeg, IsRefusedAsTheSidecar) {
  auto dir = fs::temp_directory_path() / ("cv-gpl-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(kDebianFfmpeg, dir / "corvantis-ffmpeg", fs::copy_options::overwrite_existing);
  auto probed = probe_sidecar({dir / "corvantis"});
  fs::remove_all(dir);
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().display(),
            "capture is unavailable: this ffmpeg is not the LGPL build this application may ship: its configuration "
            "contains `--enable-gpl`, which makes the whole binary GPL and would oblige us to publish this "
            "application's source");
}

}  // namespace
}  // namespace record
