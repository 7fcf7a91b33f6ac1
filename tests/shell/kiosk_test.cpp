#include "shell/kiosk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "guard_fakes.hpp"

using testing::ElementsAre;

namespace {

class KioskTest : public guard_fakes::GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    install_menu();
    windows.open = {"main", "exam"};
  }
  std::expected<void, std::string> enter(const char* window) { return run(shell::kiosk_enter(windows, window)); }
  std::expected<void, std::string> leave(const char* window) { return run(shell::kiosk_exit(windows, window)); }
  bool guard_on() {
    auto g = core::find_object<shell::KioskGuard>();
    return g && g->on;
  }
};

const std::vector<std::string> kEnterSteps = {"set_fullscreen exam on", "set_always_on_top exam on",
                                              "set_closable exam off", "set_minimizable exam off",
                                              "set_resizable exam off"};
const std::vector<std::string> kExitSteps = {"set_always_on_top exam off", "set_fullscreen exam off",
                                             "set_closable exam on", "set_minimizable exam on",
                                             "set_resizable exam on"};

TEST_F(KioskTest, OnlyTheExamWindowMayEnterOrLeave) {
  for (const char* caller : {"main", "settings", "Exam", ""}) {
    auto in = enter(caller);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error(), "only the exam window may enter the kiosk");
    auto out = leave(caller);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "only the exam window may leave the kiosk");
  }
  EXPECT_TRUE(windows.calls.empty());
  EXPECT_TRUE(menus.switched.empty());
  EXPECT_EQ(core::find_object<shell::KioskGuard>(), nullptr);
}

TEST_F(KioskTest, EnterLocksTheWindowThenTheMenuAndSetsTheGuard) {
  windows.open.insert("settings");
  ASSERT_TRUE(enter("exam"));
  auto expected = kEnterSteps;
  expected.push_back("destroy settings");
  EXPECT_EQ(windows.calls, expected);
  EXPECT_THAT(menus.switched, ElementsAre("submenu help off", "item about off", "item settings off"));
  EXPECT_TRUE(guard_on());
  // Entering again applies everything again.
  windows.calls.clear();
  ASSERT_TRUE(enter("exam"));
  EXPECT_EQ(windows.calls, kEnterSteps);
}

struct FailingStep {
  const char* change;
  const char* label;
  std::size_t steps_run;
};

TEST_F(KioskTest, AFailingChangeStopsEnteringAndLeavesMenuAndGuard) {
  const FailingStep cases[] = {{"set_fullscreen", "simple fullscreen", 1},
                               {"set_always_on_top", "always on top", 2},
                               {"set_closable", "closable", 3},
                               {"set_minimizable", "minimizable", 4},
                               {"set_resizable", "resizable", 5}};
  for (const auto& c : cases) {
    windows.calls.clear();
    windows.failing = {{c.change, "refused by the window manager"}};
    auto r = enter("exam");
    ASSERT_FALSE(r) << c.change;
    EXPECT_EQ(r.error(), std::string(c.label) + ": refused by the window manager");
    EXPECT_EQ(windows.calls, std::vector<std::string>(kEnterSteps.begin(), kEnterSteps.begin() + c.steps_run));
    EXPECT_TRUE(menus.switched.empty());
    EXPECT_FALSE(guard_on());
  }
}

TEST_F(KioskTest, ExitRestoresMenuAndGuardFirstEvenWhenAChangeFails) {
  ASSERT_TRUE(enter("exam"));
  menus.switched.clear();
  windows.calls.clear();
  windows.failing = {{"set_fullscreen", "busy"}};
  auto r = leave("exam");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "simple fullscreen: busy");
  EXPECT_THAT(windows.calls, ElementsAre("set_always_on_top exam off", "set_fullscreen exam off"));
  EXPECT_THAT(menus.switched, ElementsAre("submenu help on", "item about on", "item settings on"));
  EXPECT_FALSE(guard_on());

  windows.failing.clear();
  windows.calls.clear();
  ASSERT_TRUE(leave("exam"));
  EXPECT_EQ(windows.calls, kExitSteps);
}

TEST_F(KioskTest, LeavingWithoutEnteringRegistersAClearedGuardAndRunsEverything) {
  ASSERT_TRUE(leave("exam"));
  EXPECT_EQ(windows.calls, kExitSteps);
  ASSERT_NE(core::find_object<shell::KioskGuard>(), nullptr);
  EXPECT_FALSE(guard_on());
}

TEST_F(KioskTest, TakingTheFlagCountsAMissingGuardAsOnAndClearsIt) {
  EXPECT_TRUE(shell::take_kiosk_flag());  // never used: the entries are re-enabled anyway
  shell::kiosk_state();
  EXPECT_FALSE(shell::take_kiosk_flag());
  shell::kiosk_state()->on = true;
  EXPECT_TRUE(shell::take_kiosk_flag());
  EXPECT_FALSE(shell::take_kiosk_flag());
}

}  // namespace
