// Saving the settings through the commands: what reaches the disk, the themes the windows get,
// "settings:changed", the exam refusal and each failure of a save.

#include <csignal>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/registry.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"
#include "record/temp_dir.hpp"
#include "settings/appearance.hpp"
#include "settings/exam_rule.hpp"
#include "settings/settings_commands.hpp"
#include "shell/exam_window.hpp"

namespace settings {
namespace {

using platform::Theme;
using testing::HasSubstr;

// Runs the settings commands against fake windows and a real temporary data folder, and checks
// both ends of a save: the file on disk, and the themes and events the windows receive. call()
// finds a row by name, runs it and folds its outcome into one text that the tests compare. The
// path resolver reaches the code through the core registry, which outlives a single test, so the
// fixture clears it before and after. kDarkWithExtras differs from the defaults and holds an
// unknown key, so a rewritten file can be told from an untouched one.
constexpr const char* kDarkWithExtras = R"({"appearance":"dark","promotionalAccounts":["u1"],"windowSize":[800,600]})";

class SettingsSave : public record::testing::TempDir {
 protected:
  void SetUp() override {
    // The base goes first because the data path below is built from its dir_.
    TempDir::SetUp();
    // Only the path is set here; the folder is not created. Tests that start from an existing file
    // make it themselves, and the others show what happens without it.
    paths_->data = dir_ / "data";
    core::registry_detail::clear_for_tests();
    core::register_object<platform::PathResolver>(paths_);
    windows.open = {"main", "viewer"};
    rows_ = settings_commands(windows);
  }
  void TearDown() override {
    core::registry_detail::clear_for_tests();
    TempDir::TearDown();
  }

  std::filesystem::path file() const { return *paths_->data / kSettingsFile; }

  // Calls a command row as the bridge does; answers "= <json>" or "! <failure json>".
  std::string call(std::string_view name, const char* args = "{}") {
    for (const auto& row : rows_) {
      if (row.name != name) continue;
      // The callback writes to this local string, which is read as soon as run returns. This suits
      // only rows that answer before returning and need no runtime, as the null pointer below
      // shows.
      std::string out;
      row.run({std::string(name), nlohmann::json::parse(args), "main",
               [&out](shell::Outcome o) {
                 // An outcome carries either ready-made text in bytes or a JSON value, so the
                 // value is dumped only when bytes is empty.
                 std::string text = o.bytes.empty() ? o.value.dump() : o.bytes;
                 out = (o.kind == shell::Outcome::Kind::Failure ? "! " : "= ") + text;
               }},
              nullptr);
      return out;
    }
    // A misspelled name gives a text with neither prefix, so it cannot pass for an answer or a
    // failure.
    return "no row " + std::string(name);
  }

  // Picks the theme entries out of the fake's call log, so that other recorded calls do not change
  // the counts.
  std::vector<std::string> theme_calls() const {
    std::vector<std::string> out;
    for (const auto& c : windows.calls)
      if (c.starts_with("set_theme")) out.push_back(c);
    return out;
  }

  std::shared_ptr<fakes::FakePaths> paths_ = std::make_shared<fakes::FakePaths>();
  fakes::FakeWindows windows;
  std::vector<shell::CommandRow> rows_;
};

TEST_F(SettingsSave, NoFileYetReadsAsDefaultsAndCreatesNothing) {
  EXPECT_EQ(call("settings_get"), R"(= {"appearance":"system","notifications":true,"promotionalAccounts":[]})");
  // Reading must not leave an empty folder behind; creating it is the job of a save.
  EXPECT_FALSE(std::filesystem::exists(*paths_->data));
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(SettingsSave, SetterSavesTheRecordAppliesItsThemeAndAnnouncesIt) {
  std::filesystem::create_directories(*paths_->data);
  put(file(), kDarkWithExtras);
  const std::string saved = R"({"appearance":"dark","notifications":false,"promotionalAccounts":["u1"]})";
  // Only the notifications change here, yet both windows are expected to turn dark: the theme
  // comes from the whole saved record, not from the field that was set.
  EXPECT_EQ(call("settings_set_notifications", R"({"enabled":false})"), "= " + saved);
  // The other fields are kept as read; the unknown key is gone from the file.
  EXPECT_EQ(read(file()), core::json::to_text(Settings{Appearance::dark, false, {"u1"}}, core::json::Layout::indented));
  EXPECT_EQ(windows.themes["main"], Theme::dark);
  EXPECT_EQ(windows.themes["viewer"], Theme::dark);
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "settings:changed");
  EXPECT_EQ(windows.emitted[0].payload, nlohmann::json::parse(saved));
  EXPECT_EQ(windows.emitted[0].target, "");  // every window

  // The value it already has is saved, applied and announced again.
  EXPECT_EQ(call("settings_set_notifications", R"({"enabled":false})"), "= " + saved);
  EXPECT_EQ(windows.emitted.size(), 2u);
  // Two windows times two saves make 4 theme calls, so an unchanged value takes no shortcut.
  EXPECT_EQ(theme_calls().size(), 4u);
}

TEST_F(SettingsSave, SystemClearsEveryForcedTheme) {
  EXPECT_EQ(call("settings_set_appearance", R"({"appearance":"light"})"),
            R"(= {"appearance":"light","notifications":true,"promotionalAccounts":[]})");
  EXPECT_EQ(windows.themes["main"], Theme::light);
  // Drops the calls of the first save, so that the list below holds those of the second alone.
  windows.calls.clear();
  ASSERT_THAT(call("settings_set_appearance", R"({"appearance":"system"})"), HasSubstr(R"("appearance":"system")"));
  EXPECT_THAT(theme_calls(), testing::UnorderedElementsAre("set_theme main none", "set_theme viewer none"));
  EXPECT_EQ(windows.themes["main"], std::nullopt);
  EXPECT_EQ(windows.themes["viewer"], std::nullopt);
  EXPECT_EQ(Settings::read(file()).appearance, Appearance::system);
}

TEST_F(SettingsSave, RefusedWhileAnExamWindowIsOpen) {
  windows.open.insert("exam");
  std::filesystem::create_directories(*paths_->data);
  put(file(), kDarkWithExtras);
  const std::string refusal =
      R"(! "Settings are closed while an exam is open. Hand in, or close the exam window, and open Settings again.")";
  // Both setters are tried with valid arguments, so the open exam window is the only reason to
  // refuse.
  for (auto [name, args] : {std::pair{"settings_set_notifications", R"({"enabled":false})"},
                            std::pair{"settings_set_appearance", R"({"appearance":"light"})"}}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(name, args), refusal) << name;
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[settings] refused: an exam window is open"));
  }
  // The text still has windowSize, which a save would have dropped, so the file was not even
  // rewritten with equal values.
  EXPECT_EQ(read(file()), kDarkWithExtras);
  EXPECT_TRUE(windows.calls.empty());  // no theme, no event
  // Reading stays allowed during an exam. The answer comes from the file, with the missing
  // notifications filled in as true.
  EXPECT_EQ(call("settings_get"), R"(= {"appearance":"dark","notifications":true,"promotionalAccounts":["u1"]})");
}

TEST_F(SettingsSave, StaleTemporaryFileIsRemoved) {
  std::filesystem::create_directories(*paths_->data);
  // Half a record under the temporary name, as an interrupted save would leave it. The next save
  // must cope with it and end with settings.json alone in the folder.
  put(*paths_->data / "settings.json.tmp", "{\"appear");
  ASSERT_THAT(call("settings_set_appearance", R"({"appearance":"dark"})"), testing::StartsWith("= "));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(*paths_->data)) names.push_back(e.path().filename());
  EXPECT_THAT(names, testing::ElementsAre("settings.json"));
}

TEST_F(SettingsSave, NoDataDirectory) {
  paths_->data = fakes::FakePaths::unknown("no home folder");
  // Without a data directory reading still answers the defaults, while saving fails with a text of
  // its own, different from that of a refused write.
  EXPECT_EQ(call("settings_get"), R"(= {"appearance":"system","notifications":true,"promotionalAccounts":[]})");
  EXPECT_EQ(call("settings_set_notifications", R"({"enabled":false})"),
            R"(! "This computer would not let Corvantis find a place to save your settings.")");
  EXPECT_EQ(app_data_dir().error(), "This computer has no application data directory: no home folder");
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(SettingsSave, FolderThatCannotBeMade) {
  // A plain file in place of the parent folder makes creating the folder fail for root as well,
  // which permission bits would not.
  put(dir_ / "blocker", "a file, not a folder");
  paths_->data = dir_ / "blocker" / "data";
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("settings_set_notifications", R"({"enabled":false})"),
            R"(! "This computer would not let Corvantis save your settings.")");
  // The expected text stops after the colon, because the system's own wording follows it.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[settings] could not be saved: could not create the folder " + paths_->data->string() + ": "));
  EXPECT_TRUE(windows.calls.empty());
}

// A write the system refuses (here: a file size limit, which binds root too) leaves the old
// file as it was and no temporary file beside it.
TEST_F(SettingsSave, RefusedWriteKeepsTheOldFile) {
  std::filesystem::create_directories(*paths_->data);
  put(file(), kDarkWithExtras);
  // Going over the size limit raises SIGXFSZ, which ends the process by default. Once it is
  // ignored, the write fails with an error that the save can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // without privileges.
  rlimit tiny = old_limit;
  // The record's text is far longer than 8 bytes, so its write cannot complete.
  tiny.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  std::string answer = call("settings_set_notifications", R"({"enabled":false})");
  // The limit holds for the whole process, so it is lifted before any expectation runs. Do not put
  // an ASSERT between the two calls: it would return early and leave the limit on for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(answer, R"(! "This computer would not let Corvantis save your settings.")");
  EXPECT_EQ(read(file()), kDarkWithExtras);
  // One entry is the old file itself; a temporary file left behind would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(*paths_->data), {}), 1);
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(SettingsSave, RefusedThemeAndLostEventAreLoggedAndTheSaveStands) {
  // Only the viewer refuses its theme, so the main window turning dark below shows that one
  // failure does not stop the others.
  windows.theme_errors["viewer"] = "the view is gone";
  windows.emit_error = "the pages are not up yet";
  testing::internal::CaptureStderr();
  EXPECT_THAT(call("settings_set_appearance", R"({"appearance":"dark"})"), testing::StartsWith("= "));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[settings] could not set the theme on the viewer window: the view is gone"));
  EXPECT_THAT(log, HasSubstr("[settings] could not be announced: the pages are not up yet"));
  EXPECT_EQ(windows.themes["main"], Theme::dark);
  EXPECT_EQ(Settings::read(file()).appearance, Appearance::dark);
}

TEST_F(SettingsSave, StoredAppearanceAppliedAtStartUp) {
  // Even without a file each open window gets a call, which clears its theme instead of leaving it
  // alone.
  apply_stored_appearance(windows);  // no file: nothing forced
  EXPECT_THAT(theme_calls(), testing::UnorderedElementsAre("set_theme main none", "set_theme viewer none"));
  std::filesystem::create_directories(*paths_->data);
  put(file(), R"({"appearance":"light"})");
  apply_stored_appearance(windows);
  EXPECT_EQ(windows.themes["main"], Theme::light);
  EXPECT_EQ(windows.themes["viewer"], Theme::light);
  // Applying the stored value at start-up changes no setting, so nothing is announced.
  EXPECT_TRUE(windows.emitted.empty());
}

TEST(SettingsWindowForExam, ClosedWhenThereIsOne) {
  fakes::FakeWindows windows;
  windows.open = {"main"};
  // The capture spans both calls, but the first finds no Settings window and must make no window
  // call.
  testing::internal::CaptureStderr();
  shell::close_settings_window_for_exam(windows);
  EXPECT_TRUE(windows.calls.empty());
  windows.open.insert("settings");
  shell::close_settings_window_for_exam(windows);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[settings] the Settings window was closed for an exam"));
  // The whole call log is compared, so the main window is left alone.
  EXPECT_EQ(windows.calls, std::vector<std::string>{"destroy settings"});
  EXPECT_FALSE(windows.exists("settings"));
}

}  // namespace
}  // namespace settings
