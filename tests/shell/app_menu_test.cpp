/*
 * Checks the application menu, the handling of its events and the window a second launch lands on,
 * with fakes that record each call as text. Menu tests build the menu into FakeMenus, then read
 * the installed entries or the recorded switches. Event and launch tests first set which windows
 * are open, then compare the recorded calls and the captured standard error. The built items are
 * kept in the process-wide registry, so set_menu_enabled takes no menu and has an effect only once
 * build_app_menu has succeeded.
 */
#include "shell/app_menu.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/registry.hpp"
#include "fakes/fake_windows.hpp"
#include "shell/single_instance.hpp"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The registry outlives a fixture, so it is emptied on both sides of a test. A menu left
// registered by an earlier test would break the step below that expects no switch before a menu
// exists. TearDown runs before the members are destroyed, so nothing is registered by the time the
// fakes go.
class MenuTest : public testing::Test {
 protected:
  void SetUp() override { core::registry_detail::clear_for_tests(); }
  void TearDown() override { core::registry_detail::clear_for_tests(); }
  fakes::FakeWindows windows;
  fakes::FakeMenus menus;
  config::AppConfig config = config::build_app_config();
};

// Flattens one level of entries to text and leaves children out, so submenus are checked by a call
// of their own. Standard entries all become "std": their number and place are checked, not which
// standard action each one is.
std::vector<std::string> labels(const std::vector<platform::MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    using K = platform::MenuEntry::Kind;
    out.push_back(e.kind == K::Separator ? "-" : e.kind == K::Standard ? "std" : e.text);
  }
  return out;
}

TEST_F(MenuTest, ApplicationMenuHasFileEditHelpInOrder) {
  ASSERT_TRUE(shell::build_app_menu(menus, config));
  // An assertion that stops the test, because the lines below index entries 0 to 2.
  ASSERT_EQ(menus.installed.size(), 3u);
  EXPECT_THAT(labels(menus.installed), ElementsAre("File", "Edit", "Help"));
  EXPECT_THAT(labels(menus.installed[0].children), ElementsAre("Settings", "-", "std", "std"));
  EXPECT_EQ(menus.installed[0].children[0].accelerator, "CmdOrCtrl+,");
  EXPECT_THAT(labels(menus.installed[1].children), ElementsAre("std", "std", "-", "std", "std", "std", "std"));
  EXPECT_THAT(labels(menus.installed[2].children), ElementsAre("About Corvantis"));
  EXPECT_TRUE(menus.installed[2].children[0].accelerator.empty());
  // The exam window's menu comes from its own function and is not read from the installed one.
  EXPECT_THAT(labels(shell::exam_menu()), ElementsAre("Edit"));
}

TEST_F(MenuTest, FailedInstallFailsTheBuildAndRegistersNothing) {
  menus.install_error = "no menu bar";
  auto r = shell::build_app_menu(menus, config);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no menu bar");
  // A failed install must leave no items behind, or a later set_menu_enabled would switch entries
  // of a menu that was never installed.
  EXPECT_EQ(core::find_object<shell::AppMenuItems>(), nullptr);
}

TEST_F(MenuTest, KioskSwitchCoversHelpAboutAndSettingsOnly) {
  shell::set_menu_enabled(false);  // before the menu exists: nothing happens
  EXPECT_TRUE(menus.switched.empty());
  ASSERT_TRUE(shell::build_app_menu(menus, config));
  shell::set_menu_enabled(false);
  shell::set_menu_enabled(true);
  // Both directions go through the same three targets in the same order: the Help submenu, then
  // About, then Settings. Edit and the rest of File are left as they are.
  EXPECT_THAT(menus.switched, ElementsAre("submenu help off", "item about off", "item settings off", "submenu help on",
                                          "item about on", "item settings on"));
}

TEST_F(MenuTest, AFailedSwitchIsLoggedAndTheRestGoOn) {
  ASSERT_TRUE(shell::build_app_menu(menus, config));
  // Two of the three targets refuse, and the third comes after them, so it is reached only if a
  // failure does not end the loop.
  menus.failing = {"help", "about"};
  testing::internal::CaptureStderr();
  shell::set_menu_enabled(false);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[menu] could not set a submenu's enabled state: cannot switch help"));
  EXPECT_THAT(err, HasSubstr("[menu] could not set a menu item's enabled state: cannot switch about"));
  // The fake records only switches that succeeded, so the one entry left shows that Settings was
  // still tried.
  EXPECT_THAT(menus.switched, ElementsAre("item settings off"));
}

// One menu event: the id, the windows open at that time, the error the emit should give, and the
// exact calls expected.
struct MenuCase {
  const char* name;
  const char* id;
  std::set<std::string, std::less<>> open;
  std::string emit_error;
  std::vector<std::string> calls;
  const char* log;  // expected substring of the log, or "" for none
};

class MenuEventTest : public MenuTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(MenuEventTest, Entry) {
  const auto& c = GetParam();
  windows.open = c.open;
  windows.emit_error = c.emit_error;
  testing::internal::CaptureStderr();
  shell::on_menu_event(windows, c.id);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(windows.calls, c.calls);
  // A row without a log text demands complete silence, not just the absence of one message.
  if (*c.log)
    EXPECT_THAT(err, HasSubstr(c.log));
  else
    EXPECT_EQ(err, "");
  // Four calls mean the whole raise sequence ran. That alone does not prove delivery: when the
  // emit fails the call is still recorded and the count is still four, so rows with an emit error
  // are left out.
  if (c.calls.size() == 4 && c.emit_error.empty()) {
    ASSERT_EQ(windows.emitted.size(), 1u);
    EXPECT_EQ(windows.emitted[0].payload, nlohmann::json(c.id));
    EXPECT_EQ(windows.emitted[0].target, "");
  }
}

// The event is emitted before the focus call, and the emit-failure rows expect this same list, so
// a failed delivery must not keep the desk window from being focused.
const std::vector<std::string> kRaise = {"unminimize main", "show main", "emit menu", "focus main"};

// An open exam window is enough to refuse both items, even with the desk window there, and a
// refusal makes no window call at all. The ids log under different scopes, "menu" and "settings".
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuEventTest,
    testing::Values(
        MenuCase{"AboutRaisesDesk", "about", {"main"}, "", kRaise, ""},
        MenuCase{"AboutRefusedDuringExam",
                 "about",
                 {"main", "exam"},
                 "",
                 {},
                 "[menu] About ignored: an exam window is open"},
        MenuCase{"AboutWithoutDesk", "about", {}, "", {}, "[menu] About ignored: there is no desk window"},
        MenuCase{"AboutEmitFails", "about", {"main"}, "gone", kRaise, "[menu] could not deliver About: gone"},
        MenuCase{"SettingsRaisesDesk", "settings", {"main"}, "", kRaise, ""},
        MenuCase{"SettingsRefusedDuringExam",
                 "settings",
                 {"main", "exam"},
                 "",
                 {},
                 "[settings] the menu's Settings item was ignored: an exam window is open"},
        MenuCase{"SettingsWithoutDesk", "settings", {}, "", {}, "[settings] Settings ignored: there is no desk window"},
        MenuCase{
            "SettingsEmitFails", "settings", {"main"}, "gone", kRaise, "[settings] could not deliver Settings: gone"},
        MenuCase{"UnknownIdDoesNothing", "quit", {"main"}, "", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct SecondLaunchCase {
  const char* name;
  std::set<std::string, std::less<>> open;
  std::vector<std::string> calls;
  const char* log;
};

class SecondLaunchTest : public testing::TestWithParam<SecondLaunchCase> {};

TEST_P(SecondLaunchTest, BringsTheRightWindowForward) {
  fakes::FakeWindows windows;
  windows.open = GetParam().open;
  testing::internal::CaptureStderr();
  shell::on_second_instance(windows);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(GetParam().log));
  EXPECT_EQ(windows.calls, GetParam().calls);
}

// The exam window wins when both are open. With no window nothing is called, yet the log still
// names the main window, since that is the choice whenever no exam window exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondLaunchTest,
    testing::Values(SecondLaunchCase{"ExamPreferred",
                                     {"main", "exam"},
                                     {"unminimize exam", "show exam", "focus exam"},
                                     "[launch] a second launch was folded into the exam window\n"},
                    SecondLaunchCase{"Desk",
                                     {"main"},
                                     {"unminimize main", "show main", "focus main"},
                                     "[launch] a second launch was folded into the main window\n"},
                    SecondLaunchCase{"NoWindow", {}, {}, "[launch] a second launch was folded into the main window\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
