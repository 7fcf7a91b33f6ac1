// The install of a held update: the package kinds that cannot install, the gate asked again
// right before the install, the install's own failure and the relaunch after it.
#include <gmock/gmock.h>

#include <fstream>

#include "record/manifest.hpp"
#include "update/update_commands.hpp"
#include "update_fixture.hpp"

namespace {

using testing::HasSubstr;
using update::PackageKind;
using updatetest::UpdateTest;

class InstallTest : public UpdateTest {
 protected:
  std::atomic<int> relaunches{0};
  std::string relaunch_refusal;

  std::expected<void, std::string> install() {
    auto relaunch = [this]() -> std::expected<void, std::string> {
      ++relaunches;
      if (!relaunch_refusal.empty()) return std::unexpected(relaunch_refusal);
      return {};
    };
    return rt.spawn(updates->install(relaunch), boost::asio::use_future).get();
  }
  void hold() {
    offer("1.7.0", "pkg");
    check();
    ASSERT_TRUE(updates->held());
  }
  // A stretch of an earlier session with one part not yet stored.
  void earlier_stretch() {
    record::Manifest m;
    m.session_id = "s1";
    m.application_id = "app1";
    m.slot = "screen";
    m.parts = {{1, 10, std::nullopt}};
    auto dir = data / "Recording" / "app1" / "screen" / "s1";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json") << core::json::to_text(m, core::json::Layout::indented);
  }
};

TEST_F(InstallTest, KindsThatDoNotUpdateThemselvesRefuseEvenWithAnUpdateHeld) {
  hold();
  for (auto k : {PackageKind::flatpak, PackageKind::unmanaged}) {
    kind = k;
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), update::package_facts(k).note);
    EXPECT_FALSE(status()["canInstall"]);
  }
  EXPECT_TRUE(updates->held());
}

TEST_F(InstallTest, NothingHeld) {
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "There is no downloaded update to install.");
}

TEST_F(InstallTest, TheGateRefusesWithItsFirstReasonAndKeepsTheUpdate) {
  hold();
  struct Case {
    bool recording, exam, earlier;
    std::string_view text;
  } cases[] = {
      {true, true, false, update::kRecordingRuns},
      {false, true, true, update::kExamOpen},
      {false, false, true, update::kRecordingsWait},
  };
  for (const auto& c : cases) {
    recording = c.recording;
    exam = c.exam;
    if (c.earlier) earlier_stretch();
    testing::internal::CaptureStderr();
    auto r = install();
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[update] install refused: an exam or a recording is still open"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_TRUE(updates->held());
    EXPECT_EQ(status()["state"], "ready");
  }
  EXPECT_EQ(relaunches, 0);
}

TEST_F(InstallTest, ASuccessfulInstallEmptiesTheSlotAndRelaunches) {
  hold();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(install());
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[update] installed; relaunching through the guarded restart path"));
  EXPECT_EQ(installed, std::vector<std::string>{"1.7.0"});
  EXPECT_FALSE(updates->held());
  EXPECT_EQ(relaunches, 1);
}

TEST_F(InstallTest, TheInstallersAndTheRelaunchsFailuresAreTheAnswer) {
  hold();
  install_error = "the installer would not start";
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the installer would not start");
  EXPECT_TRUE(updates->held());

  install_error.clear();
  relaunch_refusal = "Your exam recording is still sending.";
  r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), relaunch_refusal);
  EXPECT_FALSE(updates->held()) << "the install went through before the relaunch was refused";
}

TEST_F(InstallTest, TheCommandsAnswerThroughTheBridge) {
  std::atomic<int> starts{0};
  shell::Bridge bridge(update::update_commands([this] { return updates; }, [] { return std::expected<void, std::string>{}; },
                                               [&] { ++starts; }),
                       &rt);
  auto call = [&](const std::string& name) {
    std::promise<platform::IpcAnswer> answered;
    auto f = answered.get_future();
    bridge.on_ipc({name, "{}", "main"}, [&](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    return f.get();
  };
  EXPECT_EQ(call("update_status").body.substr(0, 45), R"({"currentVersion":"1.6.8","state":"idle","ver)");
  EXPECT_EQ(call("update_check_now").body, "null");
  EXPECT_EQ(starts, 1);
  auto refused = call("update_install_and_restart");
  EXPECT_NE(refused.status, 200);
  EXPECT_EQ(refused.body, "\"There is no downloaded update to install.\"");
}

}  // namespace
