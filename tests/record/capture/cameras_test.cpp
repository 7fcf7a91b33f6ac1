/*
 * Follows camera discovery from raw probe output to the JSON answer. A bounded child process
 * yields text, the parsers turn such text into devices and modes, and the list functions merge
 * bound and listed devices. The parsers get literal listings, the process tests run real /bin/sh
 * children, and paths that do not exist bring about the failures.
 */
#include "record/capture/cameras.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/runtime.hpp"
#include "platform/camera_devices.hpp"
#include "platform/linux/v4l2_cameras.hpp"

namespace {

using record::CameraMode;
using record::CaptureDevice;
using record::DeviceKind;
using Devices = std::vector<CaptureDevice>;

// The kind is fixed because the listings below give integrated for each camera, the virtual one
// included.
CaptureDevice cam(std::string id, std::string label) {
  return {std::move(id), std::move(label), DeviceKind::integrated};
}

// A plain function and not an overloaded operator, so EXPECT_EQ does not pick it up;
// expect_devices calls it by name.
bool operator_eq(const CaptureDevice& a, const CaptureDevice& b) {
  return a.id == b.id && a.label == b.label && a.kind == b.kind;
}

void expect_devices(const Devices& got, const Devices& want) {
  // Stops the loop from indexing past the end of the shorter list. A failed ASSERT leaves only
  // this helper, not the test that called it.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(operator_eq(got[i], want[i])) << i << ": " << got[i].id << " / " << got[i].label;
}

TEST(DeviceList, ReadsDirectShowListings) {
  struct Case {
    const char* name;
    std::string text;
    Devices want;
  };
  // A video line starts a camera whose friendly name serves as both id and label. An alternative
  // name on the very next line replaces the id only. Repeats are judged by the final id: Cam/@a,
  // Cam/@b, Other/@a leaves the first two. A tag may be missing altogether, but if present it
  // needs a blank after it.
  const Case cases[] = {
      {"two cameras and a microphone, each with its alternative name",
       "[dshow @ 000001] \"Integrated Webcam\" (video)\r\n"
       "[dshow @ 000001]   Alternative name \"@device_pnp_\\\\?\\usb#vid_1\"\r\n"
       "[dshow @ 000001] \"Microphone (Realtek)\" (audio)\r\n"
       "[dshow @ 000001]   Alternative name \"@device_cm_{33D9}\\wave_{1}\"\r\n"
       "[dshow @ 000001] \"OBS Virtual Camera\" (video)\n"
       "[dshow @ 000001]   Alternative name \"@device_sw_{860BB310}\"",
       {cam("@device_pnp_\\\\?\\usb#vid_1", "Integrated Webcam"), cam("@device_sw_{860BB310}", "OBS Virtual Camera")}},
      {"audio and video is a camera; none or audio alone is not",
       "[dshow @ 1] \"Capture Card\" (audio, video)\n[dshow @ 1] \"Nothing\" (none)\n[dshow @ 1] \"Mic\" (audio)\n",
       {cam("Capture Card", "Capture Card")}},
      {"an alternative name after an audio device leaves the camera before it alone",
       "[dshow @ 1] \"Cam\" (video)\n[dshow @ 1] \"Mic\" (audio)\n[dshow @ 1]  Alternative name \"@mic\"\n",
       {cam("Cam", "Cam")}},
      {"a blank line before the alternative name keeps the friendly name",
       "[dshow @ 1] \"Cam\" (video)\n[dshow @ 1] \n[dshow @ 1]  Alternative name \"@cam\"\n",
       {cam("Cam", "Cam")}},
      {"same friendly name, different ids: both; same id: the first",
       "[d] \"Cam\" (video)\n[d] Alternative name \"@a\"\n[d] \"Cam\" (video)\n[d] Alternative name \"@b\"\n"
       "[d] \"Other\" (video)\n[d] Alternative name \"@a\"\n",
       {cam("@a", "Cam"), cam("@b", "Cam")}},
      {"an empty name, a missing closing quote, a tag without its blank",
       "[d] \"  \" (video)\n[d] \"Broken (video)\n[d]\"Tagged\" (video)\n\"Untagged\" (video)\n",
       {cam("Untagged", "Untagged")}},
      {"no parentheses or only one", "[d] \"A\" video\n[d] \"B\" (\n[d] \"C\" (video) extra\n", {}},
      {"trimming, Unicode white space included",
       "  [d]   \"\xC2\xA0"
       "Cam\xE3\x80\x80"
       "\"   (video)  \n[d] Alternative name \" @x \"\n",
       {cam("@x", "Cam")}},
      {"nothing usable", "dummy: Immediate exit requested\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_devices(record::parse_device_list(c.text), c.want);
  }
}

TEST(CameraModes, ReadsOptionListings) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CameraMode> want;
  };
  // Only the max side of a line counts: "min ... fps=30 max ... fps=29.97" gives 29.97. A size
  // seen again keeps its first place and takes the higher rate, so 1280x720 at 15 and later at 30
  // stays first with 30. Zero, negative, overflowing and infinite values drop the whole line,
  // while a leading plus is accepted.
  const Case cases[] = {
      {"one size twice keeps the higher rate, in first-seen order",
       "[dshow @ 1]   vcodec=mjpeg  min s=1280x720 fps=15 max s=1280x720 fps=15\n"
       "[dshow @ 1]   pixel_format=yuyv422  min s=640x480 fps=30 max s=640x480 fps=29.97\n"
       "[dshow @ 1]   vcodec=mjpeg  min s=1280x720 fps=30 max s=1280x720 fps=30\r\n",
       {{30.0, 1280, 720}, {29.97, 640, 480}}},
      {"bad lines are skipped",
       "max s=0x720 fps=30\nmax s=640x480 fps=0\nmax s=640x480 fps=abc\nmax s=640x480\n"
       "max s=640x-1 fps=30\nmax s=99999999999x480 fps=30\nmax s=640x480 fps=inf\nmax s=640x480 fp=30\n"
       "min s=320x240 fps=30\nmax s=+320x240 fps=25\n",
       {{25.0, 320, 240}}},
      {"nothing usable", "video=Cam: Immediate exit requested\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(record::parse_camera_modes(c.text), c.want);
  }
}

TEST(Cameras, ListingEndsWithTheScreen) {
  // This machine has no camera, and the sidecar is not asked on Linux: the screen at least.
  auto list = record::list_cameras("/nonexistent/ffmpeg");
  // back() on an empty list is undefined, so the test has to stop here if nothing came back.
  ASSERT_FALSE(list.empty());
  expect_devices({list.back()}, {{"desktop", "Your whole screen", DeviceKind::screen}});
}

TEST(Cameras, V4l2ListingSkipsWhatIsNoCamera) {
  auto dir = std::filesystem::temp_directory_path() / ("cv-cameras-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // video0 and video1 have fitting names but are ordinary files, so a name alone must not make a
  // camera.
  for (auto name : {"video0", "video1", "videox", "null"}) std::ofstream(dir / name) << "x";
  EXPECT_TRUE(platform::linux_backend::v4l2_cameras(dir).empty());
  EXPECT_TRUE(platform::linux_backend::v4l2_cameras(dir / "missing").empty());
  // A missing folder lists as no cameras, but asking one missing device for its sizes is an error
  // with a reason.
  auto modes = platform::linux_backend::v4l2_sizes(dir / "missing");
  ASSERT_FALSE(modes);
  EXPECT_TRUE(modes.error().starts_with("could not be opened (")) << modes.error();
  std::filesystem::remove_all(dir);
}

TEST(Cameras, FailedModeProbeFallsBackToTheDefault) {
  testing::internal::CaptureStderr();
  auto modes = record::probe_camera_modes("/nonexistent/ffmpeg", "/dev/nonexistent-video");
  // Ends the capture before the checks, so that their own output is not swallowed.
  auto err = testing::internal::GetCapturedStderr();
  // The failure reaches the caller as an empty list, and the reason goes only to the log.
  EXPECT_TRUE(modes.empty());
  EXPECT_TRUE(err.starts_with("[ffmpeg] the mode probe for camera /dev/nonexistent-video could not be opened ("))
      << err;
  EXPECT_TRUE(err.ends_with("; opening at 640x480\n")) << err;
}

TEST(BoundedProbe, DecodesBytesAsUtf8WithReplacement) {
  struct Case {
    std::string in, want;
  };
  // EF BF BD is the replacement character U+FFFD. E2 82 begins a valid sequence that A cuts short,
  // so both bytes become one replacement and A is kept. In ED A0 80 the second byte may not follow
  // ED, so each of the three bytes is replaced separately.
  const Case cases[] = {
      {"Cam\xC3\xA9", "Cam\xC3\xA9"},
      {"\xFF"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     // a cut sequence is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is no text
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::utf8_lossy(c.in), c.want);
}

TEST(BoundedProbe, ReadsErrorOutputOrKillsASlowChild) {
  int joined = 0;
  platform::JoinGroup join = [&](platform::ChildProcess&) { ++joined; };
  // Only error output is returned, so "out" must not appear. printf turns \377 into the byte FF,
  // which is no UTF-8 and comes back as one replacement character.
  auto text = platform::run_bounded_probe("/bin/sh", {"-c", "echo out; printf 'max s=1x1 fps=5\\n\\377' >&2"}, join,
                                          std::chrono::seconds(3));
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "max s=1x1 fps=5\n\xEF\xBF\xBD");

  auto start = std::chrono::steady_clock::now();
  // The child would sleep for 30 seconds, so an answer in under 10 proves it was not waited for.
  // What it had already written is given up for the error.
  auto slow = platform::run_bounded_probe("/bin/sh", {"-c", "echo partial >&2; sleep 30"}, join,
                                          std::chrono::milliseconds(300));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "did not answer within 300ms and was killed");

  auto missing = platform::run_bounded_probe("/nonexistent/ffmpeg", {}, join, std::chrono::seconds(3));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("could not be started (")) << missing.error();
  // Three probes but two joins: the program that could not be started left no child to join.
  EXPECT_EQ(joined, 2);
}

TEST(CameraList, BoundFirstScreenNeverEachIdOnce) {
  Devices bound{cam("@gone", "Old Cam"), record::screen_device()};
  Devices listed{cam("@a", "OBS Virtual Camera"), cam("@gone", "Old Cam again"), cam("@b", "Integrated Webcam"),
                 record::screen_device()};
  // Six devices go in and three come out: both screens are dropped, and the listed "@gone" gives
  // way to the bound one, which keeps its place and its label.
  auto entries = record::camera_entries(bound, listed);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].label, "Old Cam");
  EXPECT_EQ(entries[1].id, "@a");
  // The ids and kinds give no hint here, so the label is what marks a camera as virtual.
  EXPECT_TRUE(entries[1].is_virtual);
  EXPECT_FALSE(entries[2].is_virtual);
}

TEST(CameraList, CommandAnswerAndFailedListing) {
  core::Runtime runtime;
  runtime.start();
  auto run = [&runtime](const record::CameraCommandDeps& d) {
    // The coroutine reaches d through this closure instead of holding a copy, so both must outlive
    // it. They do, because get() blocks until the coroutine has finished.
    auto task = [&d]() -> boost::asio::awaitable<std::expected<std::string, std::string>> {
      co_return co_await record::recording_cameras(d);
    };
    return runtime.spawn(task(), boost::asio::use_future).get();
  };
  record::CameraCommandDeps deps;
  deps.bound_devices = []() -> boost::asio::awaitable<Devices> { co_return Devices{cam("@a", "Cam")}; };
  // A listing that throws must not fail the command: the bound camera is still answered.
  deps.list_job = []() -> Devices { throw std::runtime_error("listing broke"); };
  auto answer = run(deps);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"id":"@a","label":"Cam","kind":"integrated","virtual":false}])");

  // An empty function counts as no bound devices, so the answer comes from the listing alone,
  // again without the screen.
  deps.bound_devices = nullptr;
  deps.list_job = [] { return Devices{cam("@v", "ManyCam Source"), record::screen_device()}; };
  answer = run(deps);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"id":"@v","label":"ManyCam Source","kind":"integrated","virtual":true}])");
}

}  // namespace
