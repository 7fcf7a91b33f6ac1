/*
 * Checks the permission rows from their sources up to the gate. ReaderTest drives a
 * PermissionReader over a FakeSystem, GateTest sends such a reader through the gate coroutine on a
 * running runtime, and the plain tests cover the refusal texts, the gate rule and the parsers
 * behind the camera and consent answers. Tests index the rows by a fixed order: camera 0, screen
 * 1, notifications 2, lockdown 3. The notification service and the gate's source are found through
 * one shared registry, so what a test registers there must be cleared again.
 */
#include "permissions/permission_items.hpp"

#include <filesystem>
#include <fstream>

#include <boost/asio/use_future.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/runtime.hpp"
#include "permission_fakes.hpp"
#include "platform/linux/video_devices.hpp"
#include "record/capture/capture_params.hpp"

using testing::HasSubstr;
using testing::Not;

namespace {

using namespace permission_fakes;
using permissions::PermissionAction;
using permissions::PermissionItem;
using permissions::PermissionReader;
using S = permissions::PermissionState;
using A = permissions::PermissionAction;

// These sentences are written out instead of being taken from windows_sentences(), so a change of
// wording there fails here.
const std::string kNoCamera =
    "No camera is connected to this computer, or camera access is switched off for desktop apps. Plug a camera in, "
    "or turn it on in Settings, under Privacy & security, then Camera. This screen checks again by itself.";
const std::string kSwitchedOff =
    "Camera access is switched off for desktop apps on this computer, so Corvantis cannot record you. Turn it on in "
    "Settings, under Privacy & security, then Camera \u2014 both \"Camera access\" and \"Let desktop apps access your "
    "camera\" have to be on. This screen checks again by itself.";
const std::string kUnchecked =
    "Corvantis could not check for a camera on this computer. It will keep trying, and the readiness check before "
    "your exam looks at the camera itself.";
const std::string kAsk = "Optional. Corvantis can ask now; declining is fine, and it is not asked again.";
const std::string kOff =
    "Optional, and turned off for Corvantis in your system's notification settings. Nothing here needs it.";
const std::string kNothingToAllow =
    "Optional, and there is nothing to allow. Windows shows them unless you turn them off for Corvantis in Settings, "
    "under System, then Notifications.";

// The registry outlives a test, so it is cleared on both sides: before, in case something was left
// in it, and after, so that a service registered here does not reach the next test.
class ReaderTest : public testing::Test {
 protected:
  void SetUp() override { core::registry_detail::clear_for_tests(); }
  void TearDown() override { core::registry_detail::clear_for_tests(); }
  // An error marks the test as failed but does not stop it; the caller then gets an empty list, so
  // check the size before indexing a row.
  std::vector<PermissionItem> read(PermissionReader& reader) {
    auto items = reader.permission_items();
    EXPECT_TRUE(items);
    return items.value_or(std::vector<PermissionItem>{});
  }
  FakeSystem fake;
};

// What the probe and the two consent keys answer, and what row 0 must then say. A null sentence
// stands for the plain "Allowed" text. keys_read is the exact list of lookups in order, which
// shows where the reader stopped asking.
struct CameraCase {
  const char* name;
  permissions::CameraOutcome probe;
  Consent webcam, desktop_apps;
  S state;
  A action;
  const std::string* sentence;
  std::vector<std::string> keys_read;
};

// A deny on either key wins over the probe, even a failed one, and gives denied with
// open_settings. Without a deny the probe decides: 2 cameras give granted, 0 give denied with no
// action, an error gives not_applicable. The webcam key is asked first and a deny there ends the
// lookup, so those two cases expect one key read instead of two.
TEST_F(ReaderTest, CameraRowFollowsTheProbeUnlessConsentIsSwitchedOff) {
  const CameraCase cases[] = {
      {"device", 2, Consent::unknown, Consent::unknown, S::granted, A::none, nullptr, {kWebcam, kDesktopApps}},
      {"no device", 0, Consent::allow, Consent::allow, S::denied, A::none, &kNoCamera, {kWebcam, kDesktopApps}},
      {"probe failed",
       std::unexpected(std::string("the sidecar is missing")),
       Consent::unknown,
       Consent::unknown,
       S::not_applicable,
       A::none,
       &kUnchecked,
       {kWebcam, kDesktopApps}},
      {"device, webcam deny", 1, Consent::deny, Consent::allow, S::denied, A::open_settings, &kSwitchedOff, {kWebcam}},
      {"webcam allow, desktop apps deny",
       1,
       Consent::allow,
       Consent::deny,
       S::denied,
       A::open_settings,
       &kSwitchedOff,
       {kWebcam, kDesktopApps}},
      {"probe failed, deny",
       std::unexpected(std::string("x")),
       Consent::deny,
       Consent::unknown,
       S::denied,
       A::open_settings,
       &kSwitchedOff,
       {kWebcam}},
  };
  for (const auto& c : cases) {
    // A new system and reader for each case: consent_read only grows, and a reader reuses its
    // probe outcome while the clock stands still, so a shared pair would carry one case into the
    // next.
    FakeSystem system;
    system.camera = c.probe;
    system.consent = {{kWebcam, c.webcam}, {kDesktopApps, c.desktop_apps}};
    PermissionReader reader(system.system());
    register_notifications();
    auto items = read(reader);
    ASSERT_EQ(items.size(), 4u) << c.name;
    EXPECT_EQ(items[0].state, c.state) << c.name;
    EXPECT_EQ(items[0].action, c.action) << c.name;
    EXPECT_EQ(items[0].sentence, c.sentence ? *c.sentence : "Allowed. Nothing more to do here.") << c.name;
    EXPECT_EQ(system.consent_read, c.keys_read) << c.name;
    // The fixture clears only around the whole test, so each pass drops its own notification
    // service before the next one registers another.
    core::registry_detail::clear_for_tests();
  }
}

TEST_F(ReaderTest, FailedProbeIsLogged) {
  fake.camera = std::unexpected(std::string("the sidecar is missing"));
  PermissionReader reader(fake.system());
  testing::internal::CaptureStderr();
  read(reader);
  // No notification service is registered in this test, so the reader logs a line about that as
  // well; a substring match lets both lines stand.
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[permissions] the camera probe could not run: the sidecar is missing\n"));
}

// One reader and one service serve all the cases and only the answer changes, so this also shows
// that the state is asked anew on each read. Both prompt states offer a request, denied offers no
// action, and granted reads as not_applicable, not as granted.
TEST_F(ReaderTest, NotificationRowFollowsTheService) {
  struct Case {
    Notify service;
    S state;
    A action;
    const std::string& sentence;
  } cases[] = {
      {Notify::prompt, S::undetermined, A::request, kAsk},
      {Notify::prompt_with_rationale, S::undetermined, A::request, kAsk},
      {Notify::denied, S::denied, A::none, kOff},
      {Notify::granted, S::not_applicable, A::none, kNothingToAllow},
  };
  PermissionReader reader(fake.system());
  auto service = register_notifications();
  for (const auto& c : cases) {
    service->answer = c.service;
    auto items = read(reader);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::tie(items[2].state, items[2].action, items[2].sentence), std::tie(c.state, c.action, c.sentence))
        << int(c.service);
  }
}

// A missing service is no error for the caller: the list keeps its four rows and the notification
// row reads not_applicable. The same reader reads twice because this line must come back each
// time, unlike that of a reused camera failure.
TEST_F(ReaderTest, UnregisteredNotificationServiceIsLoggedOnEveryRead) {
  PermissionReader reader(fake.system());
  for (int i = 0; i < 2; ++i) {
    testing::internal::CaptureStderr();
    auto items = read(reader);
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[permissions] notifications not readable: notification plugin not registered\n"));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(std::tie(items[2].state, items[2].action), std::make_tuple(S::not_applicable, A::none));
  }
}

// Pins the whole JSON text: key names, their order and state words such as notApplicable. The
// camera is granted because the fake starts with one camera and no consent entries.
// kNothingToAllow is spliced in unescaped, so a quote or backslash added to it would have to be
// escaped here.
TEST_F(ReaderTest, WindowsRowsAsThePagesReadThem) {
  register_notifications();
  PermissionReader reader(fake.system());
  EXPECT_EQ(
      core::json::to_text(read(reader)),
      R"([{"id":"camera","required":false,"state":"granted","action":"none","title":"Camera","why":"Your exam records you while you sit it.","sentence":"Allowed. Nothing more to do here."},)"
      R"({"id":"screen","required":false,"state":"notApplicable","action":"none","title":"Screen Recording","why":"Your exam records the whole screen.","sentence":"Windows needs no permission to record the screen."},)"
      R"({"id":"notifications","required":false,"state":"notApplicable","action":"none","title":"Notifications","why":"So Corvantis can tell you about exam reminders, results and announcements.","sentence":")" +
          kNothingToAllow +
          R"("},{"id":"lockdown","required":false,"state":"notApplicable","action":"none","title":"Exam lockdown","why":"Your exam takes over this computer while you sit it.","sentence":"When your exam starts, Corvantis fills the screen, stays in front of every other window and cannot be closed or minimised until you hand in. Alt-Tab still works — this is not a change Windows lets an application make. If you need help during the exam, the Help button releases the window so you can reach your mail; your exam is held where you left it until you come back."}])");
}

TEST_F(ReaderTest, LinuxSentencesNameNoWindowsSetting) {
  register_notifications();
  // With no camera, row 0 carries its longer sentence, so the loop below checks that one too
  // instead of the short "Allowed" text.
  fake.camera = 0;
  PermissionReader reader(fake.system(permissions::linux_sentences()));
  auto items = read(reader);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[1].sentence, "Linux needs no permission to record the screen.");
  EXPECT_THAT(items[3].sentence, HasSubstr("this is not a change Linux lets an application make"));
  for (const auto& item : items) {
    EXPECT_THAT(item.sentence, Not(HasSubstr("Windows"))) << item.id;
    // The comma limits the match to directions of the form "Settings, under ..."; the bare word
    // would pass.
    EXPECT_THAT(item.sentence, Not(HasSubstr("Settings,"))) << item.id;
    EXPECT_FALSE(item.required);
  }
  // Compares addresses, not wording: both calls must return the same object, so this test expects
  // a Linux build.
  EXPECT_EQ(&permissions::this_system_sentences(), &permissions::linux_sentences());
}

// The screen row says what the recording's set-up says of the same desktop: an X11 session
// needs nothing, a Wayland one is refused with the capture's own sentence.
TEST_F(ReaderTest, LinuxScreenRowFollowsTheCaptureOfThisSession) {
  register_notifications();
  struct Case {
    const char* session;
    S state;
    std::string sentence;
  } cases[] = {
      {"x11", S::not_applicable, "Linux needs no permission to record the screen."},
      {"wayland", S::denied, std::string(record::kWaylandScreenText)},
  };
  for (const auto& c : cases) {
    auto system = fake.system(permissions::linux_sentences());
    // FakeSystem::system() leaves this member at its default, so it is set here. The lambda holds
    // c by reference, which works because the reader owning it ends with this pass.
    system.screen_refusal = [&c] { return record::screen_capture_refusal(c.session); };
    PermissionReader reader(std::move(system));
    auto items = read(reader);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[1].id, "screen");
    EXPECT_EQ(items[1].state, c.state) << c.session;
    EXPECT_EQ(items[1].action, A::none) << c.session;
    EXPECT_EQ(items[1].sentence, c.sentence) << c.session;
    EXPECT_FALSE(items[1].required) << c.session;
  }
}

// Traced on the fake clock: the first probe runs at 0 ms, its outcome is reused at 4999 ms, and at
// exactly 5000 ms a new probe runs. At 9999 ms that second outcome is again 4999 ms old, so the
// count stays at 2.
TEST_F(ReaderTest, ProbeIsReusedForFiveSeconds) {
  register_notifications();
  PermissionReader reader(fake.system());
  read(reader);
  fake.camera = 0;  // a camera unplugged: not seen while the outcome is reused
  fake.advance(std::chrono::milliseconds(4999));
  auto reused = read(reader);
  EXPECT_EQ(fake.probes, 1);
  EXPECT_EQ(reused[0].state, S::granted);
  // Two reads with two keys each make four lookups against one probe. A consent switched off is
  // therefore seen on the next read, while an unplugged camera waits until the outcome is too old.
  EXPECT_EQ(fake.consent_read.size(), 4u) << "the consent is read on every call";
  fake.advance(std::chrono::milliseconds(1));
  auto fresh = read(reader);
  EXPECT_EQ(fake.probes, 2);
  EXPECT_EQ(fresh[0].state, S::denied);
  // Measured from the last probe, not the first.
  fake.advance(std::chrono::milliseconds(4999));
  read(reader);
  EXPECT_EQ(fake.probes, 2);
}

// A failed probe is kept like a count is: two seconds later the row is still not_applicable from
// the stored outcome, with no second probe. The log line belongs to the probe, not to the read.
TEST_F(ReaderTest, ReusedFailureIsNotLoggedAgain) {
  register_notifications();
  fake.camera = std::unexpected(std::string("no sidecar"));
  PermissionReader reader(fake.system());
  testing::internal::CaptureStderr();
  read(reader);
  fake.advance(std::chrono::seconds(2));
  auto again = read(reader);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(fake.probes, 1);
  EXPECT_EQ(again[0].state, S::not_applicable);
  auto first = log.find("the camera probe could not run: no sidecar");
  ASSERT_NE(first, std::string::npos);
  // Searching from first + 1 steps past the line already found, so a hit here would be a second
  // one.
  EXPECT_EQ(log.find("the camera probe could not run", first + 1), std::string::npos);
}

// An empty list is open, and a denied row that is not required holds nothing back. A required row
// has to be exactly granted: awaiting_relaunch closes the gate, and so does not_applicable, so a
// row that does not apply on some system must not be marked required there.
TEST(GateRule, OnlyRequiredRowsThatAreNotGrantedClose) {
  struct Case {
    std::vector<PermissionItem> items;
    bool open;
  } cases[] = {
      {{}, true},
      {{{"camera", false, S::denied},
        {"screen", false, S::undetermined},
        {"notifications", false, S::denied},
        {"lockdown", false, S::not_applicable}},
       true},
      {{{"camera", true, S::granted}, {"screen", false, S::denied}}, true},
      {{{"camera", true, S::granted}, {"screen", true, S::awaiting_relaunch}}, false},
      {{{"lockdown", true, S::not_applicable}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(permissions::all_required_granted(c.items), c.open) << c.items.size();
}

// The words are camel case, unlike the enumerators: awaiting_relaunch becomes awaitingRelaunch.
// The id is passed on as it is, even one like "x", and the required flag leaves no trace in the
// text.
TEST(StateWords, IdEqualsStateInListOrder) {
  std::vector<PermissionItem> items = {{"camera", false, S::granted},
                                       {"screen", false, S::awaiting_relaunch},
                                       {"notifications", true, S::undetermined},
                                       {"lockdown", false, S::not_applicable},
                                       {"x", false, S::denied}};
  EXPECT_THAT(permissions::permission_state_words(items),
              testing::ElementsAre("camera=granted", "screen=awaitingRelaunch", "notifications=undetermined",
                                   "lockdown=notApplicable", "x=denied"));
}

// The source is compared exactly, so "Screen", "screen " with a blank and the empty string all get
// the camera's text. Only denied and undetermined produce a text in these cases; the other states
// give nullopt, which a caller has to expect.
TEST(RefusalText, ScreenExactlyElseCamera) {
  const std::string screen_denied =
      "Corvantis is not allowed to record your screen. Turn it on in System Settings, under Privacy & Security, then "
      "open Corvantis again.";
  const std::string camera_denied =
      "Corvantis is not allowed to use your camera. This cannot be asked again from here \u2014 turn it on in System "
      "Settings, under Privacy & Security.";
  const std::string screen_ask =
      "Corvantis needs permission to record your screen. macOS asks once, and a new permission takes effect the next "
      "time Corvantis opens.";
  const std::string camera_ask = "Corvantis needs permission to use your camera.";
  struct Case {
    const char* source;
    S state;
    std::optional<std::string> text;
  } cases[] = {
      {"screen", S::denied, screen_denied},
      {"screen", S::undetermined, screen_ask},
      {"camera", S::denied, camera_denied},
      {"camera", S::undetermined, camera_ask},
      {"Screen", S::denied, camera_denied},
      {"screen ", S::undetermined, camera_ask},
      {"", S::denied, camera_denied},
      {"screen", S::granted, std::nullopt},
      {"screen", S::awaiting_relaunch, std::nullopt},
      {"camera", S::not_applicable, std::nullopt},
      {"camera", S::granted, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permissions::permission_refusal_text(c.source, c.state), c.text)
        << c.source << " " << permissions::state_word(c.state);
}

// A line counts when "(video)" is the last thing on it once blanks, tabs and carriage returns at
// the end are dropped; case matters. The CRLF listing with two video lines and one audio line
// gives 2, though its last line has no line break.
TEST(DeviceListing, CountsLinesEndingInVideo) {
  struct Case {
    const char* listing;
    std::size_t count;
  } cases[] = {
      {"", 0},
      {"[dshow @ 0x1] \"Integrated Camera\" (video)\n", 1},
      {"[dshow @ 0x1] \"A\" (video)\r\n[dshow @ 0x1] \"Mic\" (audio)\r\n[dshow @ 0x1] \"B\" (video)", 2},
      {"\"A\" (video)   \t\n", 1},
      {"\"A\" (video)\r\r\n", 1},
      {"\"A\" (video) extra\n", 0},
      {"\"A\" (video)x\n", 0},
      {"(VIDEO)\n", 0},
      {"(video)\n(video)\n\n", 2},
      {"dummy: Immediate exit requested\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::count_video_lines(c.listing), c.count) << c.listing;
}

// The name, the type REG_SZ and the answer are matched in any case, with any run of blanks or tabs
// between them. Prompt does not decide, so Prompt followed by Allow gives allow, while Allow
// followed by Deny stays allow. Words after the answer are ignored. Another type, another name, an
// error message or empty output reads as unknown.
TEST(RegOutput, FirstValueLineWithAllowOrDenyDecides) {
  struct Case {
    const char* output;
    Consent value;
  } cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\...\\webcam\r\n    Value    REG_SZ    Deny\r\n\r\n", Consent::deny},
      {"    Value    REG_SZ    Allow\n", Consent::allow},
      {"value reg_sz DENY", Consent::deny},
      {"\tVALUE\t\tReg_Sz  \t aLLow  \n", Consent::allow},
      {"    Value    REG_SZ    Deny trailing\n", Consent::deny},
      {"    Value    REG_DWORD    Deny\n", Consent::unknown},
      {"    Value    REG_SZ    Prompt\n    Value    REG_SZ    Allow\n", Consent::allow},
      {"    Value    REG_SZ    Allow\n    Value    REG_SZ    Deny\n", Consent::allow},
      {"    Value    REG_SZ\n", Consent::unknown},
      {"    Other    REG_SZ    Deny\n", Consent::unknown},
      {"ERROR: The system was unable to find the specified registry key or value.\r\n", Consent::unknown},
      {"", Consent::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::consent_from_reg_output(c.output), c.value) << c.output;
}

// Asks the real machine, so the count cannot be known beforehand. It is pinned to 0 only when /dev
// holds no name starting with "video"; with such nodes present just the success of the call is
// checked, since a node need not be a camera.
TEST(LinuxCameras, ThisMachineAnswersACount) {
  auto count = platform::count_video_capture_devices({});
  ASSERT_TRUE(count) << count.error();
  bool any_node = false;
  for (const auto& e : std::filesystem::directory_iterator("/dev"))
    any_node = any_node || e.path().filename().string().starts_with("video");
  if (!any_node) {
    EXPECT_EQ(*count, 0u);
  }
  // The registry query answers unknown here instead of failing, and unknown leaves the camera row
  // to the probe.
  EXPECT_EQ(platform::reg_query_value(permissions::kWebcamConsentKey), Consent::unknown);
}

// A folder that does not exist counts as 0 cameras, not as an error. video0 has a fitting name but
// is a plain text file, and it is passed over without failing the whole count.
TEST(LinuxCameras, MissingFolderAndNodesThatAreNoCamera) {
  auto dir = std::filesystem::path(testing::TempDir()) / "cv-video-nodes";
  // A folder left by a run that broke off would spoil the missing-folder case, so it is removed
  // first.
  std::filesystem::remove_all(dir);
  auto missing = platform::linux_backend::count_v4l2_capture_devices(dir);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // count looks at it.
  std::ofstream(dir / "video0") << "not a device";
  std::ofstream(dir / "audio0") << "";
  auto none = platform::linux_backend::count_v4l2_capture_devices(dir);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  std::filesystem::remove_all(dir);
}

// Adds a running runtime to the reader's fixture. The order is mirrored: the runtime starts after
// the registry is cleared and stops before it is cleared again, so the services are not dropped
// while it still runs.
class GateTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    runtime.start();
  }
  void TearDown() override {
    runtime.stop();
    ReaderTest::TearDown();
  }
  // Blocks the test's thread until the coroutine is done. get() would rethrow an exception held by
  // the future, so a test that receives a value here knows that a failure came back as an error,
  // not as a throw.
  std::expected<std::vector<PermissionItem>, std::string> gate() {
    auto f = runtime.spawn(permissions::permission_gate(), boost::asio::use_future);
    return f.get();
  }
  core::Runtime runtime;
};

// With an empty registry the gate yields an empty list, not an error, and the gate rule counts
// that as open. With a reader registered the same call yields four rows, and none of them closes
// the gate.
TEST_F(GateTest, ReadsTheRegisteredSourceOnThePool) {
  EXPECT_EQ(gate(), (std::vector<PermissionItem>{})) << "nothing registered: nothing to hold the gate";
  register_notifications();
  // Registered under the interface, not as PermissionReader, because that is the type the source
  // is looked up by.
  core::register_object<shell::PermissionGateSource>(std::make_shared<PermissionReader>(fake.system()));
  auto items = gate();
  ASSERT_TRUE(items);
  EXPECT_EQ(items->size(), 4u);
  EXPECT_TRUE(permissions::all_required_granted(*items));
}

// This source throws instead of returning an error. The exception must not leave the gate: it
// arrives as the error value, with the runtime's own words in front of what().
TEST_F(GateTest, AFailedJobIsTheRuntimesText) {
  struct Throwing : shell::PermissionGateSource {
    std::expected<std::vector<PermissionItem>, std::string> permission_items() override {
      throw std::runtime_error("the probe crashed");
    }
  };
  core::register_object<shell::PermissionGateSource>(std::make_shared<Throwing>());
  EXPECT_EQ(gate(), std::unexpected(std::string("the blocking job failed: the probe crashed")));
}

// Registering the real source gives way to one already there and answers false; with an empty
// registry it installs a PermissionReader and answers true. Without a fixture the test clears the
// registry itself, before, between the two halves and at the end.
TEST(RegisterSource, AStandInRegisteredFirstStays) {
  core::registry_detail::clear_for_tests();
  struct StandIn : shell::PermissionGateSource {
    std::expected<std::vector<PermissionItem>, std::string> permission_items() override { return {}; }
  };
  auto stand_in = std::make_shared<StandIn>();
  core::register_object<shell::PermissionGateSource>(stand_in);
  EXPECT_FALSE(permissions::register_permission_source());
  EXPECT_EQ(core::find_object<shell::PermissionGateSource>(), stand_in);
  core::registry_detail::clear_for_tests();
  EXPECT_TRUE(permissions::register_permission_source());
  // The lookup returns the interface, so the cast is what tells a PermissionReader from some other
  // source.
  EXPECT_TRUE(std::dynamic_pointer_cast<PermissionReader>(core::find_object<shell::PermissionGateSource>()));
  // The checks above are EXPECT, not ASSERT, so a failing one does not skip this clear.
  core::registry_detail::clear_for_tests();
}

}  // namespace
