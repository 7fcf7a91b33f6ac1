// The encoder choice against stand-in programs: shell scripts that answer the version probe
// with an LGPL configuration and, for a test encode, behave as the test says for the encoder
// named in their arguments. The real FFmpeg is never needed.
#include "record/capture/encoder.hpp"

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "record/logged_temp_dir.hpp"
#include "shell/log.hpp"

namespace record {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A progress report as "-progress pipe:1" writes it, ending with `frames` encoded.
std::string report(const std::string& frames) {
  return "frame=1\nfps=0.0\nprogress=continue\nframe=" + frames +
         "\nfps=14.9\nout_time=00:00:02.000000\nprogress=end\n";
}

// What one encoder does when tested: its exit code and its standard output.
struct Behaviour {
  int exit_code = 0;
  std::string out;
};

class EncoderTest : public record::testing::LoggedTempDir {
 protected:
  // The stand-in "corvantis-ffmpeg" in `folder`. A test encode appends the encoder's name
  // (its 10th argument) to "encode-runs", its whole argument list to "encode-args", and
  // behaves as `behaviours` says; an encoder not named there fails like an unknown one.
  fs::path stand_in(const std::string& folder, const std::map<std::string, Behaviour>& behaviours) {
    auto file = dir_ / folder / "corvantis-ffmpeg";
    std::string script =
        "#!/bin/sh\nDIR=$(dirname \"$0\")\n"
        "if [ \"$1\" = -hide_banner ] && [ \"$2\" = -version ]; then\n"
        "  printf '%s\\n' 'ffmpeg version n6.1' '  configuration: --enable-shared --enable-libopenh264'\n  exit 0\n"
        "fi\n"
        "echo \"${10}\" >> \"$DIR/encode-runs\"\n"
        "printf '%s\\n' \"$@\" > \"$DIR/encode-args\"\n"
        "case \"${10}\" in\n";
    int n = 0;
    for (const auto& [encoder, behaviour] : behaviours) {
      auto out = dir_ / folder / fmt::format("out-{}", n++);
      fs::create_directories(out.parent_path());
      std::ofstream(out) << behaviour.out;
      script += fmt::format("  {}) cat '{}'; exit {};;\n", encoder, out.string(), behaviour.exit_code);
    }
    script += "esac\necho \"Unknown encoder '${10}'\" >&2\nexit 8\n";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << script;
    fs::permissions(file, fs::perms(0755));
    return file;
  }

  Sidecar sidecar(const std::string& folder, const std::map<std::string, Behaviour>& behaviours) {
    stand_in(folder, behaviours);
    auto probed = probe_sidecar(places(folder));
    EXPECT_TRUE(probed) << (probed ? "" : probed.error().display());
    return std::move(*probed);
  }
  SidecarPlaces places(const std::string& folder) const { return {dir_ / folder / "corvantis"}; }

  // The encoders tested so far in `folder`, in order.
  std::vector<std::string> runs(const std::string& folder) const {
    std::vector<std::string> names;
    std::ifstream in(dir_ / folder / "encode-runs");
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
  }
};

TEST(ProgressFrames, LastReadableFrameLineCounts) {
  struct Case {
    std::string report;
    double frames;
  } cases[] = {
      {report("24"), 24},
      {"frame=3\r\nfps=1\r\nframe= 30 \r\nprogress=end\r\n", 30},
      {"frame=12\nframe=soon\nprogress=end", 12},  // an unreadable last line: the one before
      {"frame=7.5", 7.5},
      {"fps=15\nprogress=end\n", 0},
      {"", 0},
      {"  frame=9\nxframe=9\nFrame=9\n", 0},   // the line must begin exactly "frame="
      {"frame=5\nframe=nan\nframe=inf\n", 5},  // not a count
      {"frame=0\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(progress_frames(c.report), c.frames) << c.report;
}

TEST_F(EncoderTest, TestEncodeArgumentsAndScores) {
  auto path = stand_in("app", {{"e24", {0, report("24")}},
                               {"e45", {0, report("45")}},
                               {"e30fail", {1, report("30")}},
                               {"ezero", {0, report("0")}},
                               {"enone", {0, "progress=end\n"}}});
  EXPECT_EQ(test_encode(path, "e24"), 0.8);
  std::ifstream args_file(dir_ / "app" / "encode-args");
  std::vector<std::string> args;
  for (std::string line; std::getline(args_file, line);) args.push_back(line);
  EXPECT_THAT(args, ElementsAre("-hide_banner", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                "testsrc2=size=640x480:rate=15:duration=2", "-c:v", "e24", "-pix_fmt", "yuv420p", "-f",
                                "null", "-", "-progress", "pipe:1", "-nostats"));

  EXPECT_EQ(test_encode(path, "e45"), 1.0);
  EXPECT_EQ(test_encode(path, "e30fail"), std::nullopt);  // frames reported, but a failed exit
  EXPECT_EQ(test_encode(path, "ezero"), std::nullopt);
  EXPECT_EQ(test_encode(path, "enone"), std::nullopt);
  EXPECT_EQ(test_encode(path, "unknown"), std::nullopt);

  // An encoder that never finishes (a driver that hangs) is killed at the bound and fails,
  // although it has reported frames.
  auto hangs = stand_in("hangs", {{"ehang", {0, report("30")}}});
  std::string script = core::read_file(hangs).value();
  script.replace(script.find("cat '"), 0, "sleep 60 & wait; ");
  std::ofstream(hangs) << script;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test_encode(hangs, "ehang", std::chrono::milliseconds(300)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(test_encode(dir_ / "nowhere" / "corvantis-ffmpeg", "e24"), std::nullopt);
}

TEST_F(EncoderTest, FirstWorkingCandidateIsChosenInOrder) {
  auto c = encoder_candidates();
  ASSERT_EQ(c.size(), 3u);
#ifdef _WIN32
  EXPECT_THAT(c, ElementsAre("h264_mf", "h264_nvenc", "h264_amf"));
#else
  EXPECT_THAT(c, ElementsAre("libopenh264", "h264_nvenc", "h264_amf"));
#endif
  const std::string first(c[0]), second(c[1]), third(c[2]);

  // The software encoder works: the others are never run.
  auto software = sidecar("software", {{first, {0, report("30")}}, {second, {0, report("30")}}});
  auto chosen = choose_encoder(software);
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(*chosen, (EncoderChoice{first, 1.0}));
  EXPECT_THAT(runs("software"), ElementsAre(first));

  // The first fails, the second reports 30 frames.
  auto second_works = sidecar("second", {{first, {1, ""}}, {second, {0, report("30")}}, {third, {0, report("30")}}});
  chosen = choose_encoder(second_works);
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(*chosen, (EncoderChoice{second, 1.0}));
  EXPECT_THAT(runs("second"), ElementsAre(first, second));

  // The adapter the capture start takes answers the name.
  auto name = encoder_chooser()(second_works);
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, second);
}

TEST_F(EncoderTest, AChoiceIsRememberedPerPathAndTestsNothingAgain) {
  const std::string first(encoder_candidates()[0]);
  auto one = sidecar("one", {{first, {0, report("24")}}});
  ASSERT_TRUE(choose_encoder(one));
  // Even a program that now fails every test is not asked again for the same path.
  stand_in("one", {});
  for (int i = 0; i < 2; ++i) {
    auto again = choose_encoder(one);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, (EncoderChoice{first, 0.8}));
  }
  EXPECT_THAT(runs("one"), ElementsAre(first));

  // Another path is its own entry.
  auto other = sidecar("other", {});
  EXPECT_FALSE(choose_encoder(other));
}

TEST_F(EncoderTest, NoneWorkingIsUnavailableAndNotRemembered) {
  auto c = encoder_candidates();
  const std::string first(c[0]), second(c[1]), third(c[2]);
  auto none = sidecar("none", {{first, {0, report("0")}}, {second, {1, report("30")}}});
  auto chosen = choose_encoder(none);
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().kind, CaptureError::Kind::unavailable);
#ifdef _WIN32
  const std::string what = "` is Media Foundation, which encodes in software when there is no GPU behind it, ";
#else
  const std::string what = "` is OpenH264, which encodes in software and needs no GPU, ";
#endif
  EXPECT_EQ(chosen.error().text,
            "no H.264 encoder in this ffmpeg produced a frame on this machine (tried " + first + ", " + second + ", " +
                third + ") — `" + first + what +
                "so a machine on which even that produced nothing is not a machine missing a graphics driver: "
                "suspect the sidecar");
  EXPECT_EQ(encoder_chooser()(none).error(), chosen.error());  // passed on unchanged
  EXPECT_THAT(runs("none"), ElementsAre(first, second, third, first, second, third));

  // Once one works, it is found and kept.
  stand_in("none", {{third, {0, report("15")}}});
  chosen = choose_encoder(none);
  ASSERT_TRUE(chosen) << chosen.error().display();
  EXPECT_EQ(*chosen, (EncoderChoice{third, 0.5}));
}

TEST_F(EncoderTest, BenchmarkAnswersTheScoreZeroOrTheProbeError) {
  auto c = encoder_candidates();
  stand_in("bench", {{std::string(c[1]), {0, report("27")}}});
  EXPECT_EQ(encoder_benchmark_job(places("bench")), 0.9);

  stand_in("broken", {});
  EXPECT_EQ(encoder_benchmark_job(places("broken")), 0.0);

  auto missing = encoder_benchmark_job(places("empty"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "capture is unavailable: no ffmpeg sidecar: looked for " +
                                 (dir_ / "empty" / "corvantis-ffmpeg").string() +
                                 " — the bundle is missing its `bundle.externalBin` (tools/desktop/build-ffmpeg.sh "
                                 "produces it)");
}

}  // namespace
}  // namespace record
