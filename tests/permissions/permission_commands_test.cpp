/*
 * Drives the permission commands through a real bridge and runtime while the system, the recorder
 * and the app lifecycle are fakes. A test sends a command name with a JSON body, blocks until the
 * answer comes back, then compares status, body, captured stderr and what the fakes recorded. The
 * commands find their permission source and recorder in a global registry, so tests change
 * behaviour by registering other objects there, and both setups empty it at the start and end. The
 * last test builds its own bridge to check that one steered source reaches the commands and the
 * exam gate alike.
 */
#include "permissions/permission_commands.hpp"

#include <future>

#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/test_commands.hpp"
#include "fakes/fake_windows.hpp"
#include "permission_fakes.hpp"
#include "shell/exam_window.hpp"
#include "shell/guard_fakes.hpp"

using testing::HasSubstr;
using testing::Not;

namespace {

using namespace permission_fakes;

// The inner quotes belong to the expected text, because an answer body is JSON and a refusal
// arrives as a JSON string.
const std::string kRefusal =
    "\"Your exam recording is still sending. Keep Corvantis open until it finishes, then try again.\"";

class CommandsTest : public testing::Test {
 protected:
  // The registry outlives a single test, so it is emptied before anything is registered. The
  // reader is built on the fixture's fake system, which lets a test change the fake afterwards and
  // see it in a later reading.
  void SetUp() override {
    core::registry_detail::clear_for_tests();
    runtime.start();
    core::register_object<shell::PermissionGateSource>(std::make_shared<permissions::PermissionReader>(fake.system()));
    register_notifications();
  }
  void TearDown() override {
    runtime.stop();
    core::registry_detail::clear_for_tests();
  }

  // The first step stands for asking the system, the second for opening its settings. Both record
  // the id before they may throw, so a failed step still leaves a trace. With throw_in_steps set,
  // the first throws for "screen" alone and the second for whatever id it gets.
  permissions::PermissionSteps counted_steps() {
    return {[this](std::string_view id) {
              requested.push_back(std::string(id));
              if (id == "screen" && throw_in_steps) throw std::runtime_error("the system said no");
            },
            [this](std::string_view id) {
              opened.push_back(std::string(id));
              if (throw_in_steps) throw std::runtime_error("no settings here");
              return false;
            }};
  }

  // Turns the callback answer into a blocking call. The callback refers to the local promise, so
  // this function must not return before the answer has been set; the final get ensures that.
  platform::IpcAnswer call(const std::string& command, const std::string& body = "{}") {
    std::promise<platform::IpcAnswer> answered;
    auto f = answered.get_future();
    bridge.on_ipc({command, body, "main"}, [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return f.get();
  }
  // Hands back the same object that was registered, so a test can go on changing its fields and
  // later commands see the new values.
  std::shared_ptr<guard_fakes::Recorder> install_recorder() {
    auto r = std::make_shared<guard_fakes::Recorder>();
    core::register_object<shell::RecordingGuardSource>(r);
    return r;
  }

  core::Runtime runtime;
  FakeSystem fake;
  fakes::FakeLifecycle lifecycle;
  std::vector<std::string> requested, opened;  // written by blocking jobs, read after their answer
  bool throw_in_steps = false;
  // Declared last because its steps capture this fixture and it takes the runtime's address:
  // members are built in order and destroyed in reverse, so the bridge goes before what it refers
  // to.
  shell::Bridge bridge{permissions::permission_commands(lifecycle, counted_steps()), &runtime};
};

TEST_F(CommandsTest, StatusAnswersTheFourRowsAndLogsTheirStates) {
  fake.camera = 0;
  testing::internal::CaptureStderr();
  auto a = call("permissions_status");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[permissions] camera=denied screen=notApplicable notifications=notApplicable "
                        "lockdown=notApplicable\n"));
  EXPECT_EQ(a.status, 200);
  auto rows = nlohmann::json::parse(a.body);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]["state"], "denied");
  // Checked on the raw text, since parsing does not keep the order of keys. The 32 characters run
  // from the opening bracket to the end of the first "false".
  EXPECT_EQ(a.body.substr(0, 32), R"([{"id":"camera","required":false)") << "keys in their declared order";
}

TEST_F(CommandsTest, RequestAnswersTheRowReadAfterwards) {
  // An empty asked list means the request step must not run: notifications gets its row without
  // one, and lockdown is refused although status lists it. Ids match by exact case. Only the start
  // of the body is compared.
  struct Case {
    const char* id;
    int status;
    std::string body_start;
    std::vector<std::string> asked;
  } cases[] = {
      {"camera", 200, R"({"id":"camera","required":false,"state":"granted")", {"camera"}},
      {"screen", 200, R"({"id":"screen","required":false,"state":"notApplicable")", {"screen"}},
      {"notifications", 200, R"({"id":"notifications","required":false,"state":"notApplicable")", {}},
      {"lockdown", 400, "\"no such permission: lockdown\"", {}},
      {"Camera", 400, "\"no such permission: Camera\"", {}},
      {"", 400, "\"no such permission: \"", {}},
  };
  for (const auto& c : cases) {
    requested.clear();
    auto a = call("permissions_request", nlohmann::json{{"id", c.id}}.dump());
    EXPECT_EQ(a.status, c.status) << c.id;
    EXPECT_EQ(a.body.substr(0, c.body_start.size()), c.body_start) << c.id << ": " << a.body;
    EXPECT_EQ(requested, c.asked) << c.id;
  }
}

// A denied camera would also follow from a fresh probe of camera = 0, so the probe count is what
// proves reuse: it stays at 1 over two commands.
TEST_F(CommandsTest, RequestWithinFiveSecondsReusesTheProbeButReadsConsentAgain) {
  call("permissions_status");
  fake.camera = 0;
  {
    // The inner block releases the mutex before the next call, whose reading may run on another
    // thread.
    std::lock_guard lock(fake.mutex);
    fake.consent[kWebcam] = Consent::deny;
  }
  auto a = call("permissions_request", R"({"id":"camera"})");
  EXPECT_EQ(fake.probes, 1);
  EXPECT_THAT(a.body, HasSubstr(R"("state":"denied","action":"openSettings")"));
}

TEST_F(CommandsTest, ARowMissingFromTheReadIsNoCard) {
  struct Short : shell::PermissionGateSource {
    std::expected<std::vector<permissions::PermissionItem>, std::string> permission_items() override {
      return std::vector<permissions::PermissionItem>{{"screen"}};
    }
  };
  // Removes the reader registered in SetUp, so the replacement is the only source left to find.
  core::registry_detail::clear_for_tests();
  core::register_object<shell::PermissionGateSource>(std::make_shared<Short>());
  EXPECT_EQ(call("permissions_request", R"({"id":"camera"})").body, "\"no card for camera\"");
}

TEST_F(CommandsTest, FailedJobsAnswerTheRuntimesText) {
  throw_in_steps = true;
  auto request = call("permissions_request", R"({"id":"screen"})");
  EXPECT_EQ(request.status, 400);
  EXPECT_EQ(request.body, "\"the blocking job failed: the system said no\"");
  auto open = call("permissions_open_settings", R"({"id":"camera"})");
  EXPECT_EQ(open.body, "\"the blocking job failed: no settings here\"");

  struct Unreadable : shell::PermissionGateSource {
    std::expected<std::vector<permissions::PermissionItem>, std::string> permission_items() override {
      throw std::runtime_error("the reading broke");
    }
  };
  core::registry_detail::clear_for_tests();
  core::register_object<shell::PermissionGateSource>(std::make_shared<Unreadable>());
  for (const char* command : {"permissions_status", "permissions_required_satisfied"})
    EXPECT_EQ(call(command).body, "\"the blocking job failed: the reading broke\"") << command;
  // throw_in_steps is still set, but notifications runs no request step, so the error text here
  // comes from the reading.
  EXPECT_EQ(call("permissions_request", R"({"id":"notifications"})").body,
            "\"the blocking job failed: the reading broke\"");
}

// The step itself returns false, so the answer looks the same whether it ran or not; the opened
// list tells the two apart.
TEST_F(CommandsTest, OpenSettingsRunsTheStepOnlyForCameraAndScreen) {
  for (const char* id : {"lockdown", "notifications", "Camera", "camera", "screen"}) {
    auto a = call("permissions_open_settings", nlohmann::json{{"id", id}}.dump());
    EXPECT_EQ(a.status, 200) << id;
    EXPECT_EQ(a.body, "false") << id;
  }
  EXPECT_THAT(opened, testing::ElementsAre("camera", "screen"));
}

// A denied camera does not count while its row is not required. The same state with required set
// to true turns the answer to false.
TEST_F(CommandsTest, RequiredSatisfiedIsTrueWithNoRequiredRow) {
  fake.camera = 0;
  EXPECT_EQ(call("permissions_required_satisfied").body, "true");
  struct Required : shell::PermissionGateSource {
    std::expected<std::vector<permissions::PermissionItem>, std::string> permission_items() override {
      return std::vector<permissions::PermissionItem>{{"camera", true, permissions::PermissionState::denied}};
    }
  };
  core::registry_detail::clear_for_tests();
  core::register_object<shell::PermissionGateSource>(std::make_shared<Required>());
  EXPECT_EQ(call("permissions_required_satisfied").body, "false");
}

TEST_F(CommandsTest, ArgumentsAreTheBridgesToRefuse) {
  EXPECT_EQ(call("permissions_request").body, "\"command permissions_request missing required key id\"");
}

// One recorder state with the verdict expected for it. The fields from started to waiting feed the
// fake, registered decides whether there is a recorder at all, and still_open is the expected
// result.
struct RecorderCase {
  const char* name;
  bool registered, started, quitting, busy;
  std::size_t open;
  bool sweep, waiting;
  bool still_open;
};

TEST_F(CommandsTest, RelaunchIsRefusedWhileARecordingIsStillOpen) {
  // Taken together, quitting overrides everything and gives false. Otherwise a recording is open
  // if started or busy is set, if open is above zero, or if sweep and waiting are both set; either
  // of those two alone is not enough.
  const RecorderCase cases[] = {
      {"no recorder", false, false, false, false, 0, false, false, false},
      {"idle", true, false, false, false, 0, false, false, false},
      {"recording", true, true, false, false, 0, false, false, true},
      {"finishing", true, false, false, true, 0, false, false, true},
      {"open stretch", true, false, false, false, 2, false, false, true},
      {"quitting with stretches open", true, true, true, true, 3, true, true, false},
      {"sweep with an unsent stretch", true, false, false, false, 0, true, true, true},
      {"sweep with nothing unsent", true, false, false, false, 0, true, false, false},
      {"unsent stretch, no sweep", true, false, false, false, 0, false, true, false},
  };
  for (const auto& c : cases) {
    core::registry_detail::clear_for_tests();
    if (c.registered) install_recorder()->answer_as(c);
    EXPECT_EQ(permissions::recording_still_open(), c.still_open) << c.name;
    // Reset for each case, so the count below is 0 after a refusal and exactly 1 after a relaunch.
    lifecycle.requests = 0;
    testing::internal::CaptureStderr();
    auto a = call("app_relaunch");
    std::string log = testing::internal::GetCapturedStderr();
    if (c.still_open) {
      EXPECT_EQ(a.status, 400) << c.name;
      EXPECT_EQ(a.body, kRefusal) << c.name;
      EXPECT_THAT(log, HasSubstr("[permissions] relaunch refused while a recording stretch is still open\n")) << c.name;
      EXPECT_EQ(lifecycle.requests, 0) << c.name;
    } else {
      EXPECT_EQ(a.body, "null") << c.name;
      EXPECT_EQ(lifecycle.requests, 1) << c.name;
      EXPECT_EQ(lifecycle.last_code, 2147483647) << c.name;
    }
  }
}

// Quit is more lenient than relaunch: busy alone, which blocks a relaunch in the table above, lets
// a quit through, and started is what refuses it.
TEST_F(CommandsTest, QuitIsRefusedOnlyWhileTheRecordingFlagIsUp) {
  EXPECT_EQ(call("app_quit").body, "null");
  EXPECT_EQ(lifecycle.last_code, 0);

  auto recorder = install_recorder();
  recorder->busy = true;  // still finishing: the exit-request handling decides
  lifecycle.requests = 0;
  EXPECT_EQ(call("app_quit").body, "null");
  EXPECT_EQ(lifecycle.requests, 1);

  recorder->started = true;
  testing::internal::CaptureStderr();
  auto a = call("app_quit");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, kRefusal);
  EXPECT_THAT(log, HasSubstr("[permissions] quit refused while a recording stretch is still open\n"));
  EXPECT_THAT(log, Not(HasSubstr("relaunch")));
  // Not reset since the accepted quit, so a count still at 1 shows that the refused one never
  // reached the lifecycle.
  EXPECT_EQ(lifecycle.requests, 1);
}

TEST_F(CommandsTest, GuardedRelaunchForTheUpdateInstall) {
  EXPECT_TRUE(permissions::guarded_relaunch(lifecycle));
  EXPECT_EQ(lifecycle.last_code, platform::kRestartExitCode);
  install_recorder()->open = 1;
  // Equality with std::unexpected needs both a failed result and a matching error. This direct
  // call returns plain text, not a JSON body.
  EXPECT_EQ(permissions::guarded_relaunch(lifecycle),
            std::unexpected(std::string(permissions::kRecordingStillSending)));
}

// The test build's stand-in is the one source both the commands and the exam window's gate
// read: steering it steers both.
TEST(TestBuildStandIn, SteersTheCommandsAndTheExamGate) {
  core::registry_detail::clear_for_tests();
  core::Runtime runtime;
  runtime.start();
  fakes::FakeWindows windows;
  fakes::FakeLifecycle lifecycle;
  auto table = app::test_commands(windows, lifecycle);
  EXPECT_TRUE(permissions::register_permission_source()) << "set-up's reading is the one until a test steers";
  // The test commands and the permission commands share one table, so a single bridge can steer
  // the source and query it.
  for (auto& row : permissions::permission_commands(lifecycle)) table.push_back(std::move(row));
  shell::Bridge bridge(std::move(table), &runtime);
  auto call = [&bridge](const std::string& command, const std::string& body) {
    std::promise<platform::IpcAnswer> answered;
    auto f = answered.get_future();
    bridge.on_ipc({command, body, "main"}, [&answered](platform::IpcAnswer a) { answered.set_value(std::move(a)); });
    return f.get();
  };
  register_notifications();
  // Unsteered, the real reading of this machine answers.
  auto real = nlohmann::json::parse(call("permissions_status", "{}").body);
  ASSERT_EQ(real.size(), 4u);
  EXPECT_EQ(real[1]["sentence"], "Linux needs no permission to record the screen.");

  call("test_fake_permissions", R"({"items":[{"id":"camera","required":true,"state":"denied"}]})");
  EXPECT_EQ(call("permissions_required_satisfied", "{}").body, "false");
  // The gate is a coroutine, so it is spawned on the runtime and the test thread waits on its
  // future.
  auto gate = runtime.spawn(shell::permission_gate_open(), boost::asio::use_future);
  EXPECT_FALSE(gate.get());

  call("test_fake_permissions", R"({"unreadable":"the probe broke"})");
  // An error the source returns is passed on as it stands, unlike a thrown one, which gains the
  // "the blocking job failed" prefix.
  EXPECT_EQ(call("permissions_status", "{}").body, "\"the probe broke\"");
  EXPECT_EQ(call("test_fake_permissions", R"({"items":[{"id":"camera","state":"maybe"}]})").status, 400);
  runtime.stop();
  core::registry_detail::clear_for_tests();
}

}  // namespace
