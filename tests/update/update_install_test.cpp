// The install of a held update: the package kinds that cannot install, the gate asked again
// right before the install, the install's own failure and the relaunch after it.
#include <cstdlib>
#include <fstream>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "platform/updater.hpp"
#include "record/manifest.hpp"
#include "update/update_commands.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using update::PackageKind;
using updatetest::UpdateTest;

class InstallTest : public UpdateTest {
 protected:
  std::atomic<int> relaunches{0};
  std::string relaunch_refusal;

  // Runs the install on the runtime and waits for its answer. The relaunch callback counts before
  // it looks at `relaunch_refusal`, so a refused relaunch is counted too.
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
    // A fatal assertion leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(updates->held());
  }
  // A stretch of an earlier session with one part not yet stored.
  void earlier_stretch() {
    record::Manifest m;
    m.session_id = "s1";
    m.application_id = "app1";
    m.slot = "screen";
    m.parts = {{1, 10, std::nullopt}};
    // The folders repeat the manifest's application, slot and session ids, under the same `data`
    // folder that `deps` hands to `Updates`.
    auto dir = data / "Recording" / "app1" / "screen" / "s1";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json") << core::json::to_text(m, core::json::Layout::indented);
  }
};

// Besides Flatpak and a plain folder, a .deb or .rpm on Linux belongs to the system's package
// manager: the status says so and the install refuses, rather than promising a self-replace.
TEST_F(InstallTest, KindsThatDoNotUpdateThemselvesRefuseEvenWithAnUpdateHeld) {
  hold();
  // Each expected note is used twice below: as the error of the install and as `packageNote` in
  // the status, so the two texts cannot drift apart.
  struct Case {
    PackageKind kind;
    std::string_view note;
  } cases[] = {
      {PackageKind::flatpak, update::package_facts(PackageKind::flatpak).note},
      {PackageKind::unmanaged, update::package_facts(PackageKind::unmanaged).note},
      {PackageKind::deb, update::kSystemPackageNote},
      {PackageKind::rpm, update::kSystemPackageNote},
  };
  for (const auto& c : cases) {
    // `deps` reads `kind` through a callback, so one `Updates` with one held update serves every
    // case.
    kind = c.kind;
    auto r = install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.note);
    auto s = status();
    EXPECT_FALSE(s["canInstall"]);
    EXPECT_FALSE(s["asksForPermission"]);
    EXPECT_EQ(s["packageNote"], c.note);
  }
  // A refusal for the package kind leaves the slot filled, and the relaunch callback was not
  // reached in any case.
  EXPECT_TRUE(updates->held());
  EXPECT_EQ(relaunches, 0);
}

// An AppImage build started from anything but its AppImage file has no file to replace: the
// status says it cannot install, and the install refuses with that sentence before it starts.
TEST_F(InstallTest, AnAppImageBuildNotStartedFromItsImageCannotInstall) {
  hold();
  // Removed only after the update is held, which shows that the environment is consulted when the
  // status or install is asked for and not just at construction.
  unsetenv("APPIMAGE");
  auto s = status();
  EXPECT_EQ(s["package"], "appimage");
  EXPECT_FALSE(s["canInstall"]);
  EXPECT_EQ(s["packageNote"], update::kNotFromAppImageNote);
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), update::kNotFromAppImageNote);
  {
    std::lock_guard l(m);
    EXPECT_TRUE(installed.empty());
  }
  EXPECT_TRUE(updates->held());
  EXPECT_EQ(relaunches, 0);
}

// The AppImage kind: the real install replaces a stand-in $APPIMAGE through a temporary file
// beside it, keeping its mode, then relaunches; a refused package writes nothing.
class AppImageTest : public InstallTest {
 protected:
  fs::path folder = data / "apps";
  fs::path appimage = folder / "Corvantis.AppImage";

  // Runs after the base constructor, so these values replace the APPIMAGE path set there. The
  // folder lies under `data` and goes away with it in the base destructor.
  void SetUp() override {
    fs::create_directories(folder);
    std::ofstream(appimage) << "old image";
    // A newly created file would have no execute bits, so 0750 shows whether the old mode was
    // carried over to the replacement.
    fs::permissions(appimage, fs::perms(0750));
    setenv("APPIMAGE", appimage.c_str(), 1);
    // The image's mounted folder holds the running program.
    setenv("APPDIR", fs::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
  }
  // Builds a second `Updates` that differs from the fixture's only in its installer. It has its
  // own held slot, so tests must check and install through the returned object and not through
  // `updates`.
  std::shared_ptr<update::Updates> real_install() {
    auto d = deps();
    d.install = [](const update::HeldUpdate& h) {
      return platform::install_package(h.release, h.package, "passive", "appimage");
    };
    return std::make_shared<update::Updates>(d);
  }
  std::string contents() {
    std::ifstream in(appimage, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Counts the entries of the folder; 1 means that only the image itself is there.
  std::size_t files_beside() { return std::distance(fs::directory_iterator(folder), fs::directory_iterator()); }
  std::expected<void, std::string> install_with(update::Updates& u) {
    auto relaunch = [this]() -> std::expected<void, std::string> {
      ++relaunches;
      return {};
    };
    return rt.spawn(u.install(relaunch), boost::asio::use_future).get();
  }
};

TEST_F(AppImageTest, ASignedNewerPackageReplacesTheAppImageAndRelaunches) {
  auto u = real_install();
  const std::string package = "#!/bin/sh\necho 1.7.0\n";
  offer("1.7.0", package);
  rt.spawn(u->check(), boost::asio::use_future).get();
  ASSERT_TRUE(u->held());
  ASSERT_TRUE(install_with(*u));
  EXPECT_EQ(contents(), package);
  // The mask drops everything but the permission bits before the comparison.
  EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::mask, fs::perms(0750));
  EXPECT_EQ(files_beside(), 1u) << "no temporary file is left";
  EXPECT_EQ(relaunches, 1);
}

TEST_F(AppImageTest, ARefusedPackageWritesNothing) {
  updatetest::TestKey other("0therK3y");
  // Base64 has no dots, so the first "1.7.0" in the text is the one in the trusted comment.
  // Replacing it with a text of the same length leaves both encoded signatures as they were, and
  // only the signed comment differs.
  std::string edited = key.sign("pkg", true, update::trusted_comment_for("1.7.0"));
  edited.replace(edited.find("1.7.0"), 5, "1.7.1");
  // An empty `signature` makes `offer` sign correctly, so the 1.6.0 case is turned down for its
  // version and not for its signature.
  struct Case {
    const char* what;
    std::string version;
    std::optional<std::string> signature;
  } cases[] = {
      {"a bad signature", "1.7.0", key.sign("other bytes", true, update::trusted_comment_for("1.7.0"))},
      {"an edited trusted comment", "1.7.0", edited},
      {"another key", "1.7.0", other.sign("pkg", true, update::trusted_comment_for("1.7.0"))},
      {"an older version", "1.6.0", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new object for each case, so nothing held in one can hide a failure in the next.
    auto u = real_install();
    offer(c.version, "pkg", c.signature);
    rt.spawn(u->check(), boost::asio::use_future).get();
    EXPECT_FALSE(u->held()) << c.what;
    auto r = install_with(*u);
    ASSERT_FALSE(r) << c.what;
    // The package is turned away during the check, so the install finds an empty slot and never
    // reaches the real installer.
    EXPECT_EQ(r.error(), update::kNothingHeld) << c.what;
    EXPECT_EQ(contents(), "old image") << c.what;
    EXPECT_EQ(files_beside(), 1u) << c.what;
  }
  EXPECT_EQ(relaunches, 0);
}

TEST_F(AppImageTest, WithoutARunningAppImageTheInstallSaysSoAndWritesNothing) {
  // APPIMAGE still names an existing file here; the refusal shows that it is not enough without
  // APPDIR.
  unsetenv("APPDIR");
  platform::UpdateRelease release{"1.7.0", std::nullopt, "https://x/p", "s"};
  // Calls the platform installer directly, past the gate in `Updates`, so the refusal is the
  // installer's own.
  auto r = platform::install_package(release, "new", "passive", "appimage");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error(), HasSubstr("not running as an AppImage"));
  EXPECT_EQ(contents(), "old image");
  // The installer turns down the "deb" kind by itself as well, not only through the status and
  // gate above it.
  EXPECT_FALSE(platform::install_package(release, "new", "passive", "deb"));
  EXPECT_EQ(contents(), "old image");
}

// No check has run, so the slot is empty although the kind can install and nothing blocks.
TEST_F(InstallTest, NothingHeld) {
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "There is no downloaded update to install.");
}

TEST_F(InstallTest, TheGateRefusesWithItsFirstReasonAndKeepsTheUpdate) {
  hold();
  // Each case sets its expected reason together with a later one where there is one: recording
  // before exam, exam before waiting recordings. The order of the cases matters, because the
  // manifest written by the second stays on disk; the third writes the same file again.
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
    // The log line is the same for all three reasons; only the returned error tells them apart.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[update] install refused: an exam or a recording is still open"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_TRUE(updates->held());
    // The state stays "ready", so the same update can be installed once the reason has passed.
    EXPECT_EQ(status()["state"], "ready");
  }
  EXPECT_EQ(relaunches, 0);
}

// Covers the whole path with the fixture's installer, which only notes the version: the gate
// passes, the install succeeds, the slot is emptied and the relaunch is called once.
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
  // A failed installer keeps the update, which is why the second attempt below needs no new check.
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
  // The last callback only counts, so asking for a check through the bridge starts no real one.
  // `updates` therefore still holds nothing when the install command is called.
  shell::Bridge bridge(update::update_commands([this] { return updates; },
                                               [] { return std::expected<void, std::string>{}; }, [&] { ++starts; }),
                       &rt);
  auto call = [&](const std::string& name) {
    // The answer arrives through a callback that may run on another thread; the promise hands it
    // over, and waiting on the future keeps the captured locals alive until then.
    std::promise<platform::IpcAnswer> answered;
    auto f = answered.get_future();
    bridge.on_ipc({name, "{}", "main"}, [&](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    return f.get();
  };
  // The first 45 characters end inside the key "version", which pins the order and values of the
  // leading fields without repeating the whole status.
  EXPECT_EQ(call("update_status").body.substr(0, 45), R"({"currentVersion":"1.6.8","state":"idle","ver)");
  EXPECT_EQ(call("update_check_now").body, "null");
  EXPECT_EQ(starts, 1);
  auto refused = call("update_install_and_restart");
  EXPECT_NE(refused.status, 200);
  // The error travels as a JSON string, so the quotes are part of the body.
  EXPECT_EQ(refused.body, "\"There is no downloaded update to install.\"");
}

}  // namespace
