// The sidecar against stand-in programs: small shell scripts written per test that print a
// version report the test controls and, when started as a capture or preview, write what
// the test needs to see. The real FFmpeg is never needed.
#include "record/capture/sidecar.hpp"

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "record/collected_output.hpp"
#include "record/logged_temp_dir.hpp"
#include "shell/log.hpp"

namespace record {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kGoodConfiguration = "--prefix=/opt/lgpl --enable-shared --enable-libopenh264";

class SidecarTest : public record::testing::LoggedTempDir {
 protected:
  // A stand-in at `file`: "-hide_banner -version" prints a report with `configuration`
  // (and counts its runs in "version-runs" beside it); any other call runs `body`, with
  // $DIR the script's folder.
  fs::path stand_in(const fs::path& file, const std::string& body,
                    const std::string& configuration = kGoodConfiguration, bool executable = true) {
    std::string script =
        "#!/bin/sh\nDIR=$(dirname \"$0\")\n"
        "if [ \"$1\" = -hide_banner ] && [ \"$2\" = -version ]; then\n"
        "  echo run >> \"$DIR/version-runs\"\n"
        "  printf '%s\\n' 'ffmpeg version n6.1 Copyright (c) 2000-2023' '  configuration: " +
        configuration + "' 'libavutil      58. 29.100'\n  exit 0\nfi\n" + body + "\n";
    write(file, script, executable);
    return file;
  }
  void write(const fs::path& file, const std::string& text, bool executable = true) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, executable ? fs::perms(0755) : fs::perms(0644));
  }
  SidecarPlaces beside(const fs::path& folder) { return {folder / "corvantis"}; }

  // A sidecar whose capture or preview runs `body`.
  Sidecar sidecar(const std::string& body) {
    stand_in(dir_ / "app" / "corvantis-ffmpeg", body);
    auto probed = probe_sidecar(beside(dir_ / "app"));
    EXPECT_TRUE(probed) << (probed ? "" : probed.error().display());
    return std::move(*probed);
  }

  CaptureParams params(bool preview) const {
    auto e = encoding_table(DeviceKind::integrated, 1);
    return CaptureParams{{"/dev/video0", "HD Web Cam", DeviceKind::integrated},
                         dir_ / "stretch" / "stills",
                         {},
                         e.max_width,
                         e.max_height,
                         e.rate,
                         e.bitrate,
                         e.keyframe_seconds,
                         5,
                         preview};
  }
  static EncoderChooser encoder(std::string name = "libopenh264") {
    return [name](const Sidecar&) -> std::expected<std::string, CaptureError> { return name; };
  }

  static void await_end(testing::Collected& received) {
    ASSERT_EQ(received.ended.get_future().wait_for(30s), std::future_status::ready) << "the output never ended";
  }

  std::string read(const fs::path& file) const {
    auto text = core::read_file(file);
    return text ? *text : "<missing>";
  }
  std::string log() const { return read(dir_ / "log" / "corvantis.log"); }
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST(SidecarBuild, RefusesGplAndNonFreeBuildsFirstFlagFirst) {
  const std::string head = "this ffmpeg is not the LGPL build this application may ship: its configuration contains ";
  struct Case {
    std::string configuration;
    std::optional<std::string> refusal;
  } cases[] = {
      {"--enable-gpl --enable-nonfree",
       head + "`--enable-nonfree`, which makes the binary undistributable under any licence"},
      {"--enable-shared --enable-gpl",
       head +
           "`--enable-gpl`, which makes the whole binary GPL and would oblige us to publish this application's source"},
      {"--enable-libx264", head + "`libx264`, a GPL encoder, and a binary linking it is GPL as a whole"},
      {"--enable-shared --enable-libopenh264", std::nullopt},
      {"--ENABLE-GPL", std::nullopt},  // case matters
  };
  for (const auto& c : cases) EXPECT_EQ(check_sidecar_build(c.configuration), c.refusal) << c.configuration;
}

TEST(SidecarBuild, ConfigurationLineIsTheFirstOneLeftTrimmed) {
  EXPECT_EQ(configuration_line("ffmpeg version 6\r\n  configuration: --a --b  \r\nconfiguration: --c\n"), "--a --b");
  EXPECT_EQ(configuration_line("ffmpeg version 6\n\tconfiguration:--x"), "--x");
  EXPECT_EQ(configuration_line("ffmpeg version 6\nlibavutil 58\n"), std::nullopt);
  EXPECT_EQ(configuration_line("built with configuration: --a\n"), std::nullopt);
}

TEST(SidecarBuild, MissingLibraryPhrasesAnyCase) {
  EXPECT_TRUE(is_missing_library("ffmpeg: error while loading shared libraries: libx.so.1"));
  EXPECT_TRUE(is_missing_library("the specified module could not be found."));
  EXPECT_TRUE(is_missing_library("dyld: Library not loaded: @rpath/libavcodec"));
  EXPECT_FALSE(is_missing_library("Could not open video device /dev/video0"));
}

TEST_F(SidecarTest, LocatesBesideTheClientOnlyNeverOnThePath) {
  stand_in(dir_ / "app" / "corvantis-ffmpeg", "");
  // An ffmpeg installed on the machine is never taken, wherever the search path points.
  stand_in(dir_ / "usr" / "bin" / "ffmpeg", "");
  auto was_path = std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string();
  setenv("PATH", ((dir_ / "usr" / "bin").string() + ":" + was_path).c_str(), 1);

  auto shipped = probe_sidecar({dir_ / "app" / "corvantis"});
  ASSERT_TRUE(shipped) << shipped.error().display();
  EXPECT_EQ(shipped->path, dir_ / "app" / "corvantis-ffmpeg");
  EXPECT_EQ(shipped->origin, SidecarOrigin::shipped);
  EXPECT_EQ(shipped->mode, CaptureMode::preview);

  auto elsewhere = probe_sidecar({dir_ / "elsewhere" / "corvantis"});
  setenv("PATH", was_path.c_str(), 1);
  ASSERT_FALSE(elsewhere);
  EXPECT_THAT(elsewhere.error().text, HasSubstr("looked for " + (dir_ / "elsewhere" / "corvantis-ffmpeg").string()));
}

TEST_F(SidecarTest, NothingFoundNamesWhatWasTried) {
  const std::string tail =
      " — the bundle is missing its `bundle.externalBin` (tools/desktop/build-ffmpeg.sh produces it)";
  struct Case {
    SidecarPlaces places;
    std::string looked_for;
  } cases[] = {
      {{dir_ / "corvantis"}, (dir_ / "corvantis-ffmpeg").string()},
      {{std::unexpected(std::string("gone"))}, "corvantis-ffmpeg beside the executable (whose path could not be read)"},
  };
  for (const auto& c : cases) {
    auto probed = probe_sidecar(c.places);
    ASSERT_FALSE(probed) << c.looked_for;
    EXPECT_EQ(probed.error(), CaptureError::unavailable("no ffmpeg sidecar: looked for " + c.looked_for + tail));
    // The start-up look says the same, without a probe.
    EXPECT_EQ(sidecar_absence(c.places), probed.error()) << c.looked_for;
  }
  // A program that is there is no absence, and the look does not run it.
  stand_in(dir_ / "app" / "corvantis-ffmpeg", "");
  EXPECT_EQ(sidecar_absence(beside(dir_ / "app")), std::nullopt);
  EXPECT_FALSE(fs::exists(dir_ / "app" / "version-runs"));
}

TEST_F(SidecarTest, AVersionProbeThatHangsIsKilledAtItsBoundAndNotCached) {
  // The hang holds the output pipe through a child of its own: the kill reaches it too.
  write(dir_ / "app" / "corvantis-ffmpeg",
        "#!/bin/sh\necho run >> \"$(dirname \"$0\")/version-runs\"\nsleep 60 &\nwait\n");
  auto places = beside(dir_ / "app");
  places.version_limit = 300ms;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto started = std::chrono::steady_clock::now();
    auto probed = probe_sidecar(places);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(probed);
    EXPECT_EQ(probed.error(), CaptureError::unavailable((dir_ / "app" / "corvantis-ffmpeg").string() +
                                                        " -version did not answer within 300 ms and was killed"));
  }
  EXPECT_EQ(read(dir_ / "app" / "version-runs"), "run\nrun\n");
}

TEST_F(SidecarTest, VersionProbeFailuresAreUnavailable) {
  struct Case {
    std::string script;
    bool executable;
    std::string text;  // after the program's path
  } cases[] = {
      {"#!/bin/sh\necho '  it broke  ' >&2\nexit 2\n", true, " -version exited with exit code: 2: it broke"},
      {"#!/bin/sh\necho 'ffmpeg version 6'\n", true,
       " -version printed no `configuration:` line, so its licence cannot be read"},
      {"#!/bin/sh\n", false, " would not run: Permission denied (os error 13)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto app = dir_ / std::to_string(n++);
    write(app / "corvantis-ffmpeg", c.script, c.executable);
    auto probed = probe_sidecar(beside(app));
    ASSERT_FALSE(probed) << c.text;
    EXPECT_EQ(probed.error(), CaptureError::unavailable((app / "corvantis-ffmpeg").string() + c.text));
  }
}

TEST_F(SidecarTest, ConfigurationIsReadOncePerPathAndARefusalStays) {
  stand_in(dir_ / "good" / "corvantis-ffmpeg", "");
  stand_in(dir_ / "gpl" / "corvantis-ffmpeg", "", "--enable-gpl --enable-libx264");
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(probe_sidecar(beside(dir_ / "good")));
    auto refused = probe_sidecar(beside(dir_ / "gpl"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "capture is unavailable: this ffmpeg is not the LGPL build this application may ship: its configuration "
              "contains `--enable-gpl`, which makes the whole binary GPL and would oblige us to publish this "
              "application's source");
  }
  EXPECT_EQ(read(dir_ / "good" / "version-runs"), "run\n");
  EXPECT_EQ(read(dir_ / "gpl" / "version-runs"), "run\n");
}

TEST_F(SidecarTest, CaptureGetsItsArgumentsHandsOverOutputInOrderAndQuitsWithQ) {
  auto sc = sidecar(
      "printf '%s\\n' \"$@\" > \"$DIR/args\"\n"
      "seq 1 200000\n"
      "IFS= read -r key\n"
      "printf '%s' \"$key\" > \"$DIR/key\"\n");
  auto received = std::make_shared<testing::Collected>();
  ASSERT_TRUE(sc.sidecar_spawn(params(false), testing::collect_into(received), encoder()));
  EXPECT_EQ(sc.mode, CaptureMode::capture);
  EXPECT_TRUE(fs::is_directory(dir_ / "stretch" / "stills"));
  // Its output stays open until it hears from us.
  EXPECT_TRUE(sc.sidecar_is_running());

  sc.sidecar_quit();
  EXPECT_FALSE(sc.sidecar_is_running());
  await_end(*received);

  std::string expected;
  for (int i = 1; i <= 200000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(received->bytes, expected);
  for (auto size : received->chunk_sizes) EXPECT_LE(size, 262'144u);
  EXPECT_EQ(read(dir_ / "app" / "key"), "q");

  std::string args;
  for (const auto& a : sidecar_output_args(params(false), "libopenh264", native_capture_system())) args += a + "\n";
  EXPECT_EQ(read(dir_ / "app" / "args"), args);
  EXPECT_THAT(log(), Not(HasSubstr("produced nothing")));
}

TEST_F(SidecarTest, QuitWaitsForACaptureThatEndsAfterQ) {
  // Ends a while after "q", well inside the grace.
  auto sc = sidecar("IFS= read -r key\nsleep 0.3\necho finished > \"$DIR/done\"\n");
  auto received = std::make_shared<testing::Collected>();
  ASSERT_TRUE(sc.sidecar_spawn(params(false), testing::collect_into(received), encoder()));
  sc.sidecar_quit();
  EXPECT_EQ(read(dir_ / "app" / "done"), "finished\n");
}

TEST_F(SidecarTest, QuitKillsACaptureThatIgnoresQAndAPreviewAtOnce) {
  auto pid_file = dir_ / "app" / "pid";
  for (bool preview : {false, true}) {
    auto sc = sidecar(
        std::string(preview ? "if IFS= read -r line; then echo input; else echo none; fi > \"$DIR/stdin\"\n" : "") +
        "trap '' TERM INT\n"
        "echo $$ > \"$DIR/pid.tmp\" && mv \"$DIR/pid.tmp\" \"$DIR/pid\"\n"
        "exec sleep 60\n");
    sc.quit_grace = 200ms;  // the grace is waited out all the same, only shorter
    auto received = std::make_shared<testing::Collected>();
    ASSERT_TRUE(sc.sidecar_spawn(params(preview), testing::collect_into(received), encoder()));
    for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
    auto pid = std::stoi(read(pid_file));

    // A capture gets "q" and its grace first; it ignores both and is killed.
    sc.sidecar_quit();
    await_end(*received);
    EXPECT_TRUE(gone(pid)) << (preview ? "preview" : "capture");
    if (preview) {
      EXPECT_EQ(read(dir_ / "app" / "stdin"), "none\n");  // a preview's input is the null device
    }
    fs::remove(pid_file);
  }
}

TEST_F(SidecarTest, ChildThatProducedNothingIsExplained) {
  const std::string missing =
      "The part of Corvantis that records could not run on this computer because a system library it needs is "
      "missing. This is not your camera. Reinstall the app, or send the diagnostics from Settings to support.";
  struct Case {
    std::string body;
    std::string said;
    std::optional<std::string> tail;
    std::optional<std::string> failure;
  } cases[] = {
      {"for i in $(seq 1 20); do echo \"line $i\" >&2; [ $i = 15 ] && echo 'objc[42]: Class X' >&2; done\nexit 3",
       "(exit code 3); it said: line 9 · line 10 · line 11",
       "line 9 · line 10 · line 11 · line 12 · line 13 · line 14 · line 15 · line 16 · line 17 · line 18 · line 19 · "
       "line 20",
       std::nullopt},
      {"printf 'The specified module could not be found.\\r\\n' >&2\nexit 1",
       "(exit code 1); it said: The specified module could not be found.", "The specified module could not be found.",
       missing},
      {"exit 0", "(exit code 0); it said: nothing at all", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto sc = sidecar(c.body);
    auto received = std::make_shared<testing::Collected>();
    ASSERT_TRUE(sc.sidecar_spawn(params(true), testing::collect_into(received), {}));
    await_end(*received);
    EXPECT_FALSE(sc.sidecar_is_running());
    EXPECT_THAT(log(), HasSubstr("the recording sidecar at " + sc.path.string() + " produced nothing and exited " +
                                 c.said + "\n"));
    EXPECT_EQ(sc.sidecar_stderr_tail(), c.tail);
    EXPECT_EQ(sc.sidecar_failure(), c.failure);
    sc.sidecar_quit();
  }
}

TEST_F(SidecarTest, ChildStoppedBeforeAnyOutputIsNotExplained) {
  auto sc = sidecar("exec sleep 60");
  auto received = std::make_shared<testing::Collected>();
  ASSERT_TRUE(sc.sidecar_spawn(params(true), testing::collect_into(received), {}));
  sc.sidecar_quit();
  await_end(*received);
  EXPECT_THAT(log(), Not(HasSubstr("produced nothing")));
}

TEST_F(SidecarTest, StartFailures) {
  const std::string missing =
      "Part of Corvantis is missing from this computer, so nothing can be recorded. Reinstall the app and try again.";
  const std::string refused =
      "This computer will not let Corvantis start the part that records. Reinstall the app, and if your school "
      "manages this computer, ask them to allow Corvantis to run.";
  write(dir_ / "plain" / "corvantis-ffmpeg", "#!/bin/sh\n", false);
  write(dir_ / "a-file", "");

  struct Case {
    const char* name;
    fs::path program;
    bool preview;
    fs::path stills;
    EncoderChooser choose;
    CaptureError error;
    std::optional<std::string> failure;
  } cases[] = {
      {"missing program",
       dir_ / "none" / "corvantis-ffmpeg",
       true,
       {},
       {},
       CaptureError::unavailable(missing),
       missing},
      {"not executable",
       dir_ / "plain" / "corvantis-ffmpeg",
       true,
       {},
       {},
       CaptureError::unavailable(refused),
       refused},
      {"stills folder",
       dir_ / "plain" / "corvantis-ffmpeg",
       true,
       dir_ / "a-file" / "stills",
       {},
       CaptureError::failed("Not a directory"),
       std::nullopt},
      {"no encoder",
       dir_ / "plain" / "corvantis-ffmpeg",
       false,
       {},
       [](const Sidecar&) -> std::expected<std::string, CaptureError> {
         return std::unexpected(CaptureError::unavailable("no H.264 encoder works here"));
       },
       CaptureError::unavailable("no H.264 encoder works here"),
       std::nullopt},
  };
  for (auto& c : cases) {
    Sidecar sc(c.program, SidecarOrigin::shipped);
    auto p = params(c.preview);
    if (!c.stills.empty()) p.stills_dir = c.stills;
    auto started = sc.sidecar_spawn(
        p, [](std::vector<std::uint8_t>) {}, c.choose);
    ASSERT_FALSE(started) << c.name;
    EXPECT_EQ(started.error(), c.error) << c.name;
    EXPECT_EQ(sc.sidecar_failure(), c.failure) << c.name;
    // Stopping after a failed start is safe and immediate.
    sc.sidecar_quit();
    EXPECT_FALSE(sc.sidecar_is_running()) << c.name;
    EXPECT_EQ(sc.sidecar_stderr_tail(), std::nullopt) << c.name;
  }
  EXPECT_THAT(log(), HasSubstr("the recording sidecar at " + (dir_ / "none" / "corvantis-ffmpeg").string() +
                               " would not start: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace record
