/*
 * Tests the exam window from its page address to its closing: opening it, the permission gate in
 * front of it, its navigation filter, and what happens to the desk window, the menu and a running
 * recording around it. Fake windows record calls and emitted events as ordered lists, and many
 * tests clear those lists halfway so that only the step under test is compared. Some tests call
 * the shell functions directly; ExamCommandsTest sends the same work through the bridge and the
 * real command table. Closing depends on the recorder: a started recording turns a close into a
 * request to the page.
 */
#include "shell/exam_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "guard_fakes.hpp"
#include "shell/bridge.hpp"
#include "shell/kiosk.hpp"
#include "shell/page_navigation.hpp"

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

using guard_fakes::GuardTest;
using S = shell::PermissionState;
using Kind = platform::WindowEvent::Kind;

// Escaping works on bytes, not characters, with upper-case hex digits: ü is the two bytes C3 BC in
// UTF-8 and becomes %C3%BC. Letters, digits and - . _ ~ stay as they are; a space becomes %20, not
// a plus sign.
TEST(ExamAddress, EscapesEveryByteButTheUnreservedOnes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},         {"AZaz09-._~", "AZaz09-._~"}, {"a b", "a%20b"},
      {"a/b", "a%2Fb"}, {"\xC3\xBC", "%C3%BC"},       {"&=?#%+", "%26%3D%3F%23%25%2B"},
      {"\x7F", "%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::escape_component(c.in), c.out) << c.in;
}

TEST(ExamAddress, RouteIsRoomOnlyForExactlyRoom) {
  // None of these is exactly "room": other case, a trailing space, an empty text or no route at
  // all each fall back to the readiness page without an error.
  const std::optional<std::string> routes[] = {std::nullopt, "", "Room", "readiness", "room ", "ROOM"};
  for (const auto& r : routes)
    EXPECT_EQ(shell::exam_page_address("app 1", "org", r),
              "index.html#/exam/readiness?application=app%201&organization=org")
        << r.value_or("(none)");
  // Empty ids keep their keys in the address, so the page finds both parameters whatever it was
  // given.
  EXPECT_EQ(shell::exam_page_address("", "", "room"), "index.html#/exam/room?application=&organization=");
}

// The exam window's filter and the one the main window is built with are the same rule,
// each logging under its own window's scope.
TEST(PageNavigation, OnlyTheProgramsOwnOriginAndTheHostAloneIsLogged) {
  struct Case {
    const char* address;
    bool allowed;
    // Null for allowed addresses, which log nothing; it is read only in the refused branch, since
    // building a string from null is not allowed.
    const char* logged_host;
  } cases[] = {
      {"corvantis://localhost/index.html#/exam/room", true, nullptr},
      {"corvantis://localhost/viewer.html?x=1", true, nullptr},
      {"corvantis://localhost.evil.example/", false, "localhost.evil.example"},
      {"corvantis://localhost@evil.example/", false, "evil.example"},
      {"https://student:pw@example.org:8443/secret?token=x", false, "example.org"},
      {"http://[::1]:8080/x", false, "[::1]"},
      {"about:blank", false, ""},
      {"", false, ""},
  };
  // Gives both filters one signature. exam_navigation has its scope built in, while
  // own_pages_navigation takes it as an argument, bound here by a lambda.
  struct Filter {
    const char* scope;
    std::function<bool(std::string_view)> allows;
  } filters[] = {
      {"exam-window", shell::exam_navigation},
      {"main-window", [](std::string_view a) { return shell::own_pages_navigation("main-window", a); }},
  };
  for (const auto& f : filters)
    for (const auto& c : cases) {
      // Captured anew for each address, so that a line can be matched to the one that caused it.
      testing::internal::CaptureStderr();
      EXPECT_EQ(f.allows(c.address), c.allowed) << f.scope << " " << c.address;
      std::string err = testing::internal::GetCapturedStderr();
      if (c.allowed) {
        EXPECT_EQ(err, "") << c.address;
      } else {
        // Matching the end of the output allows for text before the scope but nothing after the
        // host.
        EXPECT_THAT(err, testing::EndsWith("[" + std::string(f.scope) + "] refused navigation to " +
                                           std::string(c.logged_host) + "\n"))
            << c.address;
        EXPECT_THAT(err, testing::Not(HasSubstr("secret")));
        EXPECT_THAT(err, testing::Not(HasSubstr("pw")));
      }
    }
}

class ExamWindowTest : public GuardTest {
 protected:
  void SetUp() override {
    GuardTest::SetUp();
    // Replaces the whole set, so each test starts with the desk window alone; it comes after the
    // base SetUp so that nothing there can overwrite it.
    windows.open = {"main"};
  }
};

TEST_F(ExamWindowTest, OpenCreatesHardenedWindowHidesDeskInOrder) {
  // An open Settings window, so that opening the exam also has to close it.
  windows.open.insert("settings");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(shell::open_exam_window_now(windows, "app 1", "Org/ü", std::nullopt));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[settings] the Settings window was closed for an exam"));
  // The order matters: the window is hardened and given its menu and event handler before it gets
  // focus, and the desk is hidden last, after the exam window is in place and the opening has been
  // announced. Hiding the desk earlier would leave the user without a window if creation failed.
  EXPECT_THAT(windows.calls, ElementsAre("create exam", "harden exam", "set_menu exam", "set_event_handler exam",
                                         "focus exam", "destroy settings", "emit exam:opened", "hide main"));
  ASSERT_EQ(windows.created.size(), 1u);
  const auto& spec = windows.created[0];
  EXPECT_EQ(spec.label, "exam");
  EXPECT_EQ(spec.title, "Before you begin \u2014 Corvantis");
  EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height), std::make_tuple(1180, 800, 1024, 720));
  EXPECT_TRUE(spec.resizable);
  EXPECT_TRUE(spec.centered);
  // No route was given, so the page is readiness. The slash in "Org/ü" becomes %2F, so it cannot
  // be taken for part of the path.
  EXPECT_EQ(spec.page, "index.html#/exam/readiness?application=app%201&organization=Org%2F%C3%BC");
  // Stops the test when no filter is set, because calling an empty std::function throws.
  ASSERT_TRUE(spec.navigation);
  EXPECT_TRUE(spec.navigation("corvantis://localhost/index.html"));
  EXPECT_TRUE(spec.access.bridge) << "the exam's pages call the core";
  EXPECT_TRUE(spec.access.shell_operations) << "the exam's pages set the window's title";
  ASSERT_EQ(windows.menus["exam"].size(), 1u);
  EXPECT_EQ(windows.menus["exam"][0].text, "Edit");
  ASSERT_EQ(windows.emitted.size(), 1u);
  // The event carries the ids as they were passed in; only the page address holds them escaped.
  EXPECT_EQ(windows.emitted[0].payload, (nlohmann::json{{"applicationId", "app 1"}, {"organization", "Org/ü"}}));
  EXPECT_EQ(windows.emitted[0].target, "");
}

// The arguments differ from those of the open window and are ignored: an exam under way is neither
// reloaded nor announced a second time, and the call still counts as success.
TEST_F(ExamWindowTest, SecondOpenOnlyFocusesTheWindow) {
  windows.open.insert("exam");
  ASSERT_TRUE(shell::open_exam_window_now(windows, "other", "x", "room"));
  EXPECT_THAT(windows.calls, ElementsAre("focus exam"));
  EXPECT_TRUE(windows.emitted.empty());
}

// A missing desk is not an error. The exam window is still created, but no exam:opened event goes
// out.
TEST_F(ExamWindowTest, WithoutDeskTheWindowIsMadeButNothingIsAnnounced) {
  windows.open.clear();
  ASSERT_TRUE(shell::open_exam_window_now(windows, "a", "o", std::nullopt));
  EXPECT_TRUE(windows.exists("exam"));
  EXPECT_TRUE(windows.emitted.empty());
}

TEST_F(ExamWindowTest, CreationFailureIsTheCommandsFailureAndNothingElseHappens) {
  windows.create_error = "no display";
  auto r = shell::open_exam_window_now(windows, "a", "o", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no display");
  // The fake records the attempt even when it fails, so this one entry shows that nothing came
  // after it: no focus, no event, and the desk was not hidden.
  EXPECT_THAT(windows.calls, ElementsAre("create exam"));
}

// Each item holds a name, whether it is required, and its state; open is the answer expected from
// the gate.
struct GateCase {
  const char* name;
  std::vector<shell::PermissionItem> items;
  bool open;
};

class GateTest : public ExamWindowTest, public testing::WithParamInterface<GateCase> {};

TEST_P(GateTest, RequiredItemsMustBeGranted) {
  auto permissions = install<shell::PermissionGateSource, guard_fakes::Permissions>();
  permissions->answer = GetParam().items;
  EXPECT_EQ(run(shell::permission_gate_open()), GetParam().open);
}

// Only granted satisfies a required item. Undetermined, awaiting_relaunch and even not_applicable
// keep the gate closed, so a source must not mark an item as required where it does not apply.
// Optional items are ignored, and an empty list opens the gate.
INSTANTIATE_TEST_SUITE_P(
    States, GateTest,
    testing::Values(GateCase{"NoItems", {}, true},
                    GateCase{"AllGranted", {{"camera", true, S::granted}, {"screen", true, S::granted}}, true},
                    GateCase{
                        "OptionalDenied", {{"camera", true, S::granted}, {"notifications", false, S::denied}}, true},
                    GateCase{"Undetermined", {{"camera", true, S::undetermined}}, false},
                    GateCase{"Denied", {{"camera", true, S::denied}}, false},
                    GateCase{"AwaitingRelaunch", {{"screen", true, S::awaiting_relaunch}}, false},
                    GateCase{"NotApplicable", {{"lockdown", true, S::not_applicable}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

class ExamCommandsTest : public ExamWindowTest {
 protected:
  // Calls a command of the table as the shell would and waits for the page's answer.
  platform::IpcAnswer call(const std::string& command, const std::string& body, const std::string& window = "main") {
    // The promise is captured by reference, so the function must not return before the answer is
    // there; pump_until does the waiting.
    std::promise<platform::IpcAnswer> answered;
    auto f = answered.get_future();
    bridge.on_ipc({command, body, window}, [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    return guard_fakes::pump_until(f);
  }
  // Uses config, windows and runtime from the base fixture, which are complete before this member
  // is built.
  shell::Bridge bridge{app::command_table(config, windows), &runtime};
};

TEST_F(ExamCommandsTest, GateRefusesBeforeTheOpenWindowIsLookedFor) {
  // With the exam window already open, an open that skipped the gate would just focus it. The
  // empty call list at the end therefore proves that the gate comes first.
  windows.open.insert("exam");
  auto permissions = install<shell::PermissionGateSource, guard_fakes::Permissions>();
  permissions->answer = std::vector<shell::PermissionItem>{{"camera", true, S::denied}};
  auto a = call("open_exam_window", R"({"applicationId":"a","organization":"o"})");
  EXPECT_EQ(a.status, 400);
  // The failure is sent as a JSON string, so the expected text is dumped to get the same quotes
  // and escapes.
  EXPECT_EQ(a.body, nlohmann::json(std::string(shell::kPermissionMissing)).dump());
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(ExamCommandsTest, UnreadableGateIsLoggedAndClosed) {
  auto permissions = install<shell::PermissionGateSource, guard_fakes::Permissions>();
  // The source returns an error instead of a list. Not knowing the permissions counts as not
  // having them, and the cause appears only in the log.
  permissions->answer = std::unexpected(std::string("the probe broke"));
  testing::internal::CaptureStderr();
  auto a = call("open_exam_window", R"({"applicationId":"a","organization":"o","route":null})");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[permissions] gate unreadable, treated as closed: the probe broke"));
  EXPECT_EQ(a.status, 400);
  EXPECT_FALSE(windows.exists("exam"));
}

TEST_F(ExamCommandsTest, CommandsAnswerAsThePagesExpect) {
  // With no exam window, both commands answer false; for the focus command that is a normal
  // answer, not a failure.
  EXPECT_EQ(call("exam_window_open", "{}").body, "false");
  EXPECT_EQ(call("focus_exam_window", "{}").body, "false");
  auto opened = call("open_exam_window", R"({"applicationId":"a","organization":"o","route":"room"})");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(opened.body, "null");
  EXPECT_EQ(windows.created.at(0).page, "index.html#/exam/room?application=a&organization=o");
  EXPECT_EQ(call("exam_window_open", "{}").body, "true");
  // Drops the calls made while opening, so the next check sees only what the focus command does.
  windows.calls.clear();
  EXPECT_EQ(call("focus_exam_window", "{}").body, "true");
  EXPECT_THAT(windows.calls, ElementsAre("unminimize exam", "show exam", "focus exam"));
  EXPECT_EQ(call("close_exam_window", "{}").body, "true");
  EXPECT_FALSE(windows.exists("exam"));
  // The required id is checked while decoding, so this fails before the gate or the windows are
  // asked.
  EXPECT_EQ(call("open_exam_window", R"({"organization":"o"})").body,
            R"("command open_exam_window missing required key applicationId")");
}

TEST_F(ExamWindowTest, CloseRequestIsHeldOnlyWhileARecordingIsStarted) {
  ASSERT_TRUE(shell::open_exam_window_now(windows, "a", "o", std::nullopt));
  auto recorder = install_recorder();
  // Neither a busy recorder nor an open count of 2 holds the window; only started does.
  recorder->busy = true;  // finishing, not started: the window may close
  recorder->open = 2;
  EXPECT_FALSE(windows.deliver("exam", Kind::CloseRequested));
  // Opening the window has already emitted exam:opened, which would spoil the count of one below.
  windows.emitted.clear();
  recorder->started = true;
  // A true result means the handler held the window open; the page is then told by event and can
  // end the recording itself.
  EXPECT_TRUE(windows.deliver("exam", Kind::CloseRequested));
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "exam:close-requested");
  EXPECT_EQ(windows.emitted[0].payload, nullptr);
  EXPECT_EQ(windows.emitted[0].target, "");
}

// Goes through three states of one window: recording, not recording, and already gone.
TEST_F(ExamWindowTest, CloseCommandRefusesWhileRecordingElseDestroysAndAnnounces) {
  ASSERT_TRUE(shell::open_exam_window_now(windows, "a", "o", std::nullopt));
  auto log = install<shell::ExamLogExitSource, guard_fakes::ExamLog>();
  auto recorder = install_recorder();
  recorder->started = true;
  windows.calls.clear();
  windows.emitted.clear();
  EXPECT_FALSE(shell::close_exam_window_now(windows));
  // While recording, the command answers false and only asks the page; the window stays, and the
  // desk is not brought forward.
  EXPECT_THAT(windows.calls, ElementsAre("emit exam:close-requested"));
  EXPECT_TRUE(windows.exists("exam"));

  recorder->started = false;
  windows.calls.clear();
  windows.emitted.clear();
  EXPECT_TRUE(shell::close_exam_window_now(windows));
  // The desk is brought forward before the exam window is destroyed and again after exam:closed.
  // The first time keeps a window on screen while the exam window goes away.
  EXPECT_THAT(windows.calls,
              ElementsAre("show main", "focus main", "destroy exam", "emit exam:closed", "show main", "focus main"));
  EXPECT_EQ(windows.emitted.at(0).payload, (nlohmann::json{{"recording", false}}));
  // The exit is marked once for the whole close, and the refused attempt above did not add to it.
  EXPECT_EQ(log->marked, 1);
  windows.calls.clear();
  EXPECT_TRUE(shell::close_exam_window_now(windows));  // nothing to close: the desk comes forward
  EXPECT_THAT(windows.calls, ElementsAre("show main", "focus main"));
}

TEST_F(ExamWindowTest, DestroyedInKioskModeRestoresTheMenuAndReportsTheRecording) {
  install_menu();
  ASSERT_TRUE(shell::open_exam_window_now(windows, "a", "o", std::nullopt));
  // Set directly, without entering kiosk mode, so the menu was never switched off and each switch
  // recorded below comes from the destroy handling.
  shell::kiosk_state()->on = true;
  auto recorder = install_recorder();
  recorder->started = true;
  windows.emitted.clear();
  // Destroying skips the close request, so a started recording cannot hold the window. The event
  // reports that the recording was still on, with recording set to true.
  ASSERT_TRUE(windows.destroy("exam"));
  EXPECT_FALSE(shell::kiosk_state()->on);
  ASSERT_EQ(windows.emitted.size(), 1u);
  EXPECT_EQ(windows.emitted[0].event, "exam:closed");
  EXPECT_EQ(windows.emitted[0].payload, (nlohmann::json{{"recording", true}}));
  EXPECT_THAT(menus.switched, ElementsAre("submenu help on", "item about on", "item settings on"));
}

// The menu is switched back only when kiosk mode was on; with it off, closing the window must not
// touch the menu at all.
TEST_F(ExamWindowTest, DestroyedWithKioskModeOffLeavesTheMenu) {
  install_menu();
  ASSERT_TRUE(shell::open_exam_window_now(windows, "a", "o", std::nullopt));
  shell::kiosk_state();  // registered, off
  ASSERT_TRUE(windows.destroy("exam"));
  EXPECT_TRUE(menus.switched.empty());
}

// The windows open at the time of asking, and the calls, payload and target expected for them.
struct AskCase {
  const char* name;
  std::set<std::string, std::less<>> open;
  std::vector<std::string> calls;
  nlohmann::json payload;
  const char* target;
};

class AskToFinishTest : public testing::TestWithParam<AskCase> {};

TEST_P(AskToFinishTest, AsksThePageThatCanAct) {
  fakes::FakeWindows windows;
  windows.open = GetParam().open;
  shell::ask_to_finish_recording(windows);
  EXPECT_EQ(windows.calls, GetParam().calls);
  // With no window open nothing is emitted, so there is no first event to look at. The call list
  // has already checked that this is the expected result.
  if (!windows.emitted.empty()) {
    EXPECT_EQ(windows.emitted[0].payload, GetParam().payload);
    EXPECT_EQ(windows.emitted[0].target, GetParam().target);
  }
}

// An open exam window is asked first and is not raised; the quit flag in its payload sets this
// apart from a plain close request, which has a null payload. With only the desk, that window is
// raised before the event is sent to it by name.
INSTANTIATE_TEST_SUITE_P(
    Windows, AskToFinishTest,
    testing::Values(AskCase{"ExamWindow", {"main", "exam"}, {"emit exam:close-requested"}, {{"quit", true}}, ""},
                    AskCase{"DeskOnly",
                            {"main"},
                            {"unminimize main", "show main", "focus main", "emit recording:quit-requested"},
                            nullptr,
                            "main"},
                    AskCase{"Neither", {}, {}, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
