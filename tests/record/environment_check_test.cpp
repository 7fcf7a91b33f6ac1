#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "core/runtime.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "record/environment.hpp"
#include "record/environment_command.hpp"

namespace record {
namespace {

using Names = std::vector<std::string>;

// Readings of a quiet machine; each test changes what it looks at.
EnvironmentProbes quiet_machine() {
  EnvironmentProbes p;
  p.displays = [] { return std::optional<Names>(Names{"800x600 @ (0,0) x1"}); };
  p.processes = [] { return std::string("\"init\",\"systemd\"\n"); };
  p.hypervisor = [] { return std::optional<platform::HypervisorReading>(platform::HypervisorReading{}); };
  p.remote_session = [] { return platform::RemoteSessionReading{.measured = true}; };
  p.session_type = [] { return std::string("x11"); };
  p.driver_virtual_cameras = [] { return Names{}; };
  return p;
}

TEST(CheckEnvironment, Displays) {
  auto p = quiet_machine();
  p.displays = [] {
    return std::optional<Names>(Names{"DP-1 1920x1080 @ (0,0) x1", "HDMI-1 1280x1024 @ (1920,0) x1"});
  };
  auto two = check_environment({}, p);
  EXPECT_EQ(two.displays, 2u);
  EXPECT_TRUE(two.displays_measured);
  EXPECT_EQ(two.display_names.size(), 2u);

  p.displays = [] { return std::optional<Names>(Names{}); };
  auto none = check_environment({}, p);
  EXPECT_EQ(none.displays, 0u);
  EXPECT_TRUE(none.displays_measured);

  p.displays = [] { return std::optional<Names>(); };
  auto unanswered = check_environment({}, p);
  EXPECT_EQ(unanswered.displays, 1u);
  EXPECT_FALSE(unanswered.displays_measured);
  EXPECT_TRUE(unanswered.display_names.empty());
}

TEST(CheckEnvironment, FindingsFromTheReadings) {
  auto p = quiet_machine();
  int process_reads = 0;
  p.processes = [&] {
    ++process_reads;
    return std::string("\"obs\",\"obs\"\n\"anydesk\",\"anydesk\"\n");
  };
  p.hypervisor = [] {
    return std::optional<platform::HypervisorReading>(platform::HypervisorReading{true, "VBoxVBoxVBox"});
  };
  p.driver_virtual_cameras = [] { return Names{"Dummy video device (0x0000)"}; };
  auto r = check_environment({"OBS Virtual Camera", "Integrated Camera", "Dummy video device (0x0000)",
                              "Your whole screen", "OBS Virtual Camera"},
                             p);
  EXPECT_EQ(process_reads, 1);
  EXPECT_EQ(r.virtual_cameras, (Names{"OBS Virtual Camera", "Dummy video device (0x0000)", "OBS Virtual Camera"}));
  EXPECT_EQ(r.remote_control, (Names{"AnyDesk"}));
  EXPECT_EQ(r.screen_capture_apps, (Names{"obs"}));
  EXPECT_EQ(r.vm, "VirtualBox");
  EXPECT_TRUE(r.vm_measured);
  EXPECT_EQ(r.screenshot_dir, std::nullopt);
  EXPECT_EQ(r.session_type, "x11");
}

TEST(CheckEnvironment, HypervisorAndRemoteSessionReadings) {
  auto p = quiet_machine();
  p.hypervisor = [] { return std::optional<platform::HypervisorReading>(); };
  auto unasked = check_environment({}, p);
  EXPECT_EQ(unasked.vm, std::nullopt);
  EXPECT_FALSE(unasked.vm_measured);

  auto local = check_environment({}, quiet_machine());
  EXPECT_EQ(local.vm, std::nullopt);
  EXPECT_TRUE(local.vm_measured);
  EXPECT_FALSE(local.remote_session.remote);
  EXPECT_EQ(local.remote_session.how, std::nullopt);

  p.remote_session = [] {
    return platform::RemoteSessionReading{true, true, "Windows reports this as a Remote Desktop session"};
  };
  auto remote = check_environment({}, p);
  EXPECT_TRUE(remote.remote_session.remote);
  EXPECT_EQ(remote.remote_session.how, "Windows reports this as a Remote Desktop session");

  // A reason without a remote session is not reported.
  p.remote_session = [] { return platform::RemoteSessionReading{true, false, "stale"}; };
  EXPECT_EQ(check_environment({}, p).remote_session.how, std::nullopt);
}

class ScreenshotFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("cv-shots-" + core::uuid_v4_string());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void file(const std::string& name, std::int64_t created) {
    std::ofstream(dir_ / name) << "x";
    times_[dir_ / name] = created;
  }
  std::function<std::optional<std::int64_t>(const std::filesystem::path&)> times() {
    return [this](const std::filesystem::path& p) -> std::optional<std::int64_t> {
      auto it = times_.find(p);
      if (it == times_.end()) return std::nullopt;
      return it->second;
    };
  }
  std::filesystem::path dir_;
  std::map<std::filesystem::path, std::int64_t> times_;
};

TEST_F(ScreenshotFolder, NewPicturesSinceTheStart) {
  file("Screenshot at start.png", 1000);
  file("Screenshot later.jpg", 5000);
  file("Screenshot before.png", 999);
  file("Screenshot known.png", 9000);
  file("Shot 2024-03-01 at 10.10.10.PNG", 2000);
  file("photo.png", 3000);
  file("Screenshot.txt", 3000);
  file("Screenshot pre-1970.png", -5);
  file("Screenshot no time.png", 0);
  times_.erase(dir_ / "Screenshot no time.png");
  std::vector<ScreenshotEntry> known{{dir_ / "Screenshot known.png", 9000}};

  auto found = screenshot_count(dir_, 1000, known, times());
  std::map<std::string, std::int64_t> by_name;
  for (const auto& e : found) by_name[e.path.filename().string()] = e.created_ms;
  EXPECT_EQ(by_name, (std::map<std::string, std::int64_t>{{"Screenshot at start.png", 1000},
                                                          {"Screenshot later.jpg", 5000},
                                                          {"Shot 2024-03-01 at 10.10.10.PNG", 2000}}));
  for (const auto& e : found) EXPECT_EQ(e.path.parent_path(), dir_);

  // Before 1970 counts as 0, so a start of 0 keeps it.
  auto from_zero = screenshot_count(dir_, 0, known, times());
  EXPECT_TRUE(std::ranges::any_of(from_zero, [](const ScreenshotEntry& e) {
    return e.path.filename() == "Screenshot pre-1970.png" && e.created_ms == 0;
  }));
}

TEST_F(ScreenshotFolder, UnlistableFolderAndOddNames) {
  EXPECT_TRUE(screenshot_count(dir_ / "missing", 0, {}, times()).empty());
  file("Screenshot \xff.png", 5000);
  EXPECT_TRUE(screenshot_count(dir_, 0, {}, times()).empty());
}

TEST_F(ScreenshotFolder, RealCreationTimes) {
  std::ofstream(dir_ / "Screenshot now.png") << "x";
  auto now = screenshot_count(dir_, core::unix_millis_now() - 60'000, {});
  ASSERT_EQ(now.size(), 1u);
  EXPECT_TRUE(screenshot_count(dir_, core::unix_millis_now() + 60'000, {}).empty());
}

// The command on a real runtime, with the machine's readings replaced.
class EnvironmentCommand : public ::testing::Test {
 protected:
  void SetUp() override { runtime_.start(); }
  std::expected<EnvironmentReport, std::string> run(const EnvironmentCommandDeps& deps) {
    auto task = [&deps]() -> boost::asio::awaitable<std::expected<EnvironmentReport, std::string>> {
      co_return co_await recording_environment(deps);
    };
    return boost::asio::co_spawn(runtime_.context(), task(), boost::asio::use_future).get();
  }
  core::Runtime runtime_;
};

TEST_F(EnvironmentCommand, PreparedLabelsComeFirst) {
  std::atomic<int> listings = 0;
  EnvironmentCommandDeps deps;
  deps.probes = quiet_machine();
  deps.prepared_labels = []() -> boost::asio::awaitable<std::optional<Names>> {
    co_return Names{"ManyCam Video Source", "Your whole screen"};
  };
  deps.device_labels = [&] {
    ++listings;
    return Names{"OBS Virtual Camera"};
  };
  auto r = run(deps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->virtual_cameras, (Names{"ManyCam Video Source"}));
  EXPECT_EQ(listings, 0);
}

TEST_F(EnvironmentCommand, WithNothingPreparedTheListingIsUsed) {
  EnvironmentCommandDeps deps;
  deps.probes = quiet_machine();
  deps.prepared_labels = []() -> boost::asio::awaitable<std::optional<Names>> { co_return std::nullopt; };
  deps.device_labels = [] { return Names{"OBS Virtual Camera", "Your whole screen"}; };
  auto r = run(deps);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->virtual_cameras, (Names{"OBS Virtual Camera"}));

  // A listing that fails leaves no labels; the check still answers.
  deps.device_labels = []() -> Names { throw std::runtime_error("no sidecar"); };
  auto failed_listing = run(deps);
  ASSERT_TRUE(failed_listing) << failed_listing.error();
  EXPECT_TRUE(failed_listing->virtual_cameras.empty());
}

TEST_F(EnvironmentCommand, AFailedCheckFailsTheCommand) {
  EnvironmentCommandDeps deps;
  deps.probes = quiet_machine();
  deps.probes.processes = []() -> std::string { throw std::runtime_error("boom"); };
  auto r = run(deps);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("boom"), std::string::npos) << r.error();
}

TEST_F(EnvironmentCommand, AnswersTheReportText) {
  EnvironmentCommandDeps deps;
  deps.probes = quiet_machine();
  deps.prepared_labels = []() -> boost::asio::awaitable<std::optional<Names>> { co_return Names{}; };
  auto rows = environment_commands(deps);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "recording_environment");
  EXPECT_EQ(rows[0].runs, shell::Runs::Task);
  std::promise<shell::Outcome> answered;
  rows[0].run({"recording_environment", nlohmann::json::object(), "main",
               [&](shell::Outcome o) { answered.set_value(std::move(o)); }},
              &runtime_);
  auto outcome = answered.get_future().get();
  EXPECT_EQ(outcome.kind, shell::Outcome::Kind::Value);
  EXPECT_EQ(
      outcome.bytes,
      R"({"displays":1,"virtualCameras":[],"vm":null,"vmMeasured":true,"remoteControl":[],)"
      R"("remoteSession":{"remote":false,"measured":true,"how":null},"screenCaptureApps":[],)"
      R"("screenshotDir":null,"displaysMeasured":true,"displayNames":["800x600 @ (0,0) x1"],"sessionType":"x11"})");
}

}  // namespace
}  // namespace record
