// The Settings screen's commands over a real folder tree: the exam refusal, the store's sizes,
// the removal of finished recordings, the diagnostic report with the log's tail, and the log
// folder handed to the opener.
#include "settings/settings_window.hpp"

#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"
#include "net/net.hpp"
#include "platform/system_info.hpp"
#include "record/fake_secret_store.hpp"
#include "record/manifest.hpp"
#include "record/temp_dir.hpp"
#include "settings/exam_rule.hpp"
#include "shell/guard_fakes.hpp"
#include "shell/log.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// Runs the Settings window's commands over real folders, with fakes for the paths, windows,
// secrets and opener, and checks the answer text together with what is left on disk. The fixture
// starts a runtime, and call() waits on a future while pumping main-thread work, since a row may
// answer from a blocking job. stretch() lays out recordings below the store as application, slot
// and stretch, and manifest_text() gives them manifests that differ only in their state. The
// session id "s" written here is also the end of the secret's name that the clearing test expects
// to disappear.
std::string manifest_text(record::StretchState state) {
  record::Manifest m;
  m.session_id = "s";
  m.application_id = "a";
  m.slot = "main";
  m.state = state;
  return core::json::to_text(m, core::json::Layout::indented);
}

// Adds the quotes but escapes nothing, so it fits only texts without quotes, backslashes or
// control characters.
std::string as_json_text(std::string_view text) { return "\"" + std::string(text) + "\""; }

class SettingsWindow : public record::testing::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    paths_->data = dir_ / "data";
    paths_->log = dir_ / "logs";
    core::registry_detail::clear_for_tests();
    core::register_object<platform::PathResolver>(paths_);
    windows.open = {"main"};
    runtime.start();
  }
  void TearDown() override {
    // The runtime stops first, before the registry entries and the folder that its jobs work with
    // are taken away.
    runtime.stop();
    core::registry_detail::clear_for_tests();
    // One test points the process-wide log at a folder inside dir_, so the log has to let go of it
    // before the base class cleans up.
    shell::log_detail::reset_log_dir();
    TempDir::TearDown();
  }

  fs::path store() const { return *paths_->data / "Recording"; }

  // A stretch folder with its manifest (none: no manifest file) and a payload of `bytes`;
  // answers the folder and adds its size to `size`.
  fs::path stretch(const std::string& where, std::optional<std::string> manifest, std::size_t bytes,
                   std::uint64_t* size = nullptr) {
    fs::path folder = store() / where;
    fs::create_directories(folder);
    if (manifest) put(folder / "manifest.json", *manifest);
    put(folder / "part-1.bin", std::string(bytes, 'x'));
    // Counts the manifest's bytes as well as the payload: the 9 characters of the damaged manifest
    // {"state": and a payload of 10 give 19, and a stretch without a manifest counts its payload
    // alone.
    if (size) *size = (manifest ? manifest->size() : 0) + bytes;
    return folder;
  }

  // Calls a row as the bridge does, doing the main-thread work here; "= <json>" or "! <json>".
  std::string call(std::string_view name) {
    for (const auto& row : rows_) {
      if (row.name != name) continue;
      // The answer may be set on another thread. The promise lives on this stack frame, which is
      // sound because pump_until does not return before the answer is there.
      std::promise<std::string> answered;
      auto f = answered.get_future();
      row.run({std::string(name), nlohmann::json::object(), "main",
               [&answered](shell::Outcome o) {
                 std::string text = o.bytes.empty() ? o.value.dump() : o.bytes;
                 answered.set_value((o.kind == shell::Outcome::Kind::Failure ? "! " : "= ") + text);
               }},
              &runtime);
      return guard_fakes::pump_until(f);
    }
    return "no row " + std::string(name);
  }

  std::shared_ptr<fakes::FakePaths> paths_ = std::make_shared<fakes::FakePaths>();
  fakes::FakeWindows windows;
  config::AppConfig config = config::build_app_config();
  core::Runtime runtime;
  std::vector<std::string> opened;  // written by the blocking job, read after its answer
  // Empty means that the opener succeeds. It is read at each call, so a test can set it after the
  // rows are built.
  std::string opener_error;
  std::shared_ptr<record::testing::FakeSecretStore> secrets = std::make_shared<record::testing::FakeSecretStore>();
  // Members are initialized in the order of their declaration, so the rows must stay below config
  // and windows, which they take here. The lambdas reach the other members through this.
  std::vector<shell::CommandRow> rows_ = settings_window_commands(
      config, windows,
      [this](std::string_view address) {
        // The address is recorded before the result is decided, so opened lists failed attempts
        // too, and an empty list means that the opener was not called at all.
        opened.emplace_back(address);
        return opener_error.empty() ? std::expected<void, std::string>() : std::unexpected(opener_error);
      },
      [this] { return secrets; });
};

// The exam test walks this list, so a new command is covered there only once its name is added
// here.
const char* const kCommands[] = {"settings_open", "settings_storage", "settings_clear_finished", "settings_diagnostics",
                                 "settings_reveal_log"};

TEST_F(SettingsWindow, EveryCommandIsRefusedWhileAnExamWindowIsOpen) {
  // Something for a wrongly admitted command to spoil: settings_clear_finished would delete this
  // stretch, and settings_reveal_log would create the log folder, which does not exist yet.
  fs::path done = stretch("app/main/s1", manifest_text(record::StretchState::done), 10);
  windows.open.insert("exam");
  for (const char* command : kCommands) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(command), "! " + as_json_text(kClosedForExam)) << command;
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("[settings] refused: an exam window is open\n"))
        << command;
  }
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(fs::exists(*paths_->log)) << "the log folder is not created";
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(windows.created.empty());
}

TEST_F(SettingsWindow, OpenAnswersThatNoWindowWasOpened) {
  EXPECT_EQ(call("settings_open"), R"(= {"window":false})");
  EXPECT_TRUE(windows.created.empty());
  EXPECT_TRUE(windows.calls.empty());
}

TEST_F(SettingsWindow, StorageWithNoStoreIsAllZeros) {
  // The free space moves while other programs write; its place in the answer does not.
  const std::regex measured(R"("freeBytes":[0-9]+,)");
  EXPECT_EQ(std::regex_replace(call("settings_storage"), measured, R"("freeBytes":N,)"),
            fmt::format(R"(= {{"path":"{}","bytes":0,"finishedBytes":0,"finishedCount":0,"unfinishedCount":0,)"
                        R"("unfinishedBytes":0,"otherBytes":0,"freeBytes":N,"minFreeBytes":2147483648}})",
                        store().string()));
  // Asking for the sizes must not create the store.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(SettingsWindow, StorageSortsStretchesAndNeverCountsThroughLinks) {
  std::uint64_t done1, done2, recording, damaged, loose;
  stretch("app1/main/s1", manifest_text(record::StretchState::done), 100, &done1);
  stretch("app2/cam/s9", manifest_text(record::StretchState::done), 5, &done2);
  // Finalizing is not done, so this stretch counts as unfinished.
  fs::path live = stretch("app1/main/s2", manifest_text(record::StretchState::finalizing), 50, &recording);
  // A manifest that cannot be parsed also makes the stretch unfinished, so it will not be offered
  // for removal.
  stretch("app1/cam/s3", std::string("{\"state\":"), 10, &damaged);
  stretch("app1/cam/s4", std::nullopt, 7, &loose);  // no manifest: neither kind
  put(store() / "stray.bin", "abc");

  // Links inside the store lead to a big file and to a finished stretch outside it.
  fs::path outside = dir_ / "outside";
  // The outside tree has the slot and stretch levels of an application folder, so following
  // linked-app would find one more finished stretch there.
  fs::create_directories(outside / "slot" / "s0");
  put(outside / "big.bin", std::string(1000, 'y'));
  put(outside / "slot" / "s0" / "manifest.json", manifest_text(record::StretchState::done));
  // The three links sit at different depths: a file within a stretch, a stretch within a slot, and
  // a whole application. Following the first would add 1000 bytes to the unfinished size, and
  // following either of the others would raise the finished count above 2.
  fs::create_symlink(outside / "big.bin", live / "big.bin");
  fs::create_symlink(outside / "slot" / "s0", store() / "app1" / "main" / "s5");
  fs::create_directory_symlink(outside, store() / "linked-app");

  auto answer = call("settings_storage");
  ASSERT_TRUE(answer.starts_with("= ")) << answer;
  auto r = nlohmann::json::parse(answer.substr(2));
  EXPECT_EQ(r["finishedCount"], 2);
  EXPECT_EQ(r["finishedBytes"], done1 + done2);
  EXPECT_EQ(r["unfinishedCount"], 2);
  EXPECT_EQ(r["unfinishedBytes"], recording + damaged);
  // The total is the sum of the three groups. The last of them, otherBytes, is the 7 bytes without
  // a manifest plus the 3 of stray.bin, so 10.
  EXPECT_EQ(r["bytes"], done1 + done2 + recording + damaged + loose + 3);
  EXPECT_EQ(r["otherBytes"], loose + 3);
  const auto available = fs::space(dir_).available;
  // This has to be an ASSERT: converting a null to a double below would throw.
  ASSERT_TRUE(r["freeBytes"].is_number_unsigned()) << "measured on the data folder's disk";
  EXPECT_NEAR(r["freeBytes"].get<double>(), static_cast<double>(available), 0.05 * static_cast<double>(available))
      << "other programs write meanwhile";
  EXPECT_EQ(r["minFreeBytes"], 2147483648u);
}

TEST_F(SettingsWindow, ClearFinishedRemovesOnlyFinishedStretchesInsideTheStore) {
  std::uint64_t done1, done2;
  fs::path a = stretch("app1/main/s1", manifest_text(record::StretchState::done), 100, &done1);
  fs::path b = stretch("app2/cam/s9", manifest_text(record::StretchState::done), 5, &done2);
  // One stretch for each reason to stay: still recording, still draining, an unreadable manifest
  // and no manifest at all.
  fs::path kept[] = {stretch("app1/main/s2", manifest_text(record::StretchState::recording), 50),
                     stretch("app1/main/s3", manifest_text(record::StretchState::draining), 50),
                     stretch("app1/cam/s4", std::string("not json"), 10), stretch("app1/cam/s5", std::nullopt, 7)};
  fs::path outside = dir_ / "outside" / "slot" / "s0";
  fs::create_directories(outside);
  put(outside / "manifest.json", manifest_text(record::StretchState::done));
  // Through this link the outside folder looks like an application with a finished stretch, which
  // must neither be removed nor counted.
  fs::create_directory_symlink(dir_ / "outside", store() / "linked-app");

  // The first name ends in the session id of the finished manifests and has to go with them. The
  // second matches no manifest here and must survive.
  secrets->entries = {{"recording-stretch-grant:s", "lent"}, {"recording-stretch-grant:live", "kept"}};

  testing::internal::CaptureStderr();
  // The byte count covers whole folders: both manifests plus the payloads of 100 and 5.
  EXPECT_EQ(call("settings_clear_finished"), fmt::format(R"(= {{"removed":2,"bytes":{}}})", done1 + done2));
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr(fmt::format("[settings] cleared 2 finished recording(s), {} bytes\n", done1 + done2)));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(k / "part-1.bin")) << k;
  EXPECT_TRUE(fs::exists(outside / "manifest.json")) << "nothing is removed through a link";
  EXPECT_EQ(secrets->entries,
            (std::map<std::string, std::string, std::less<>>{{"recording-stretch-grant:live", "kept"}}))
      << "the credential went with its finished recording";

  // A second run finds nothing finished. That is a success with zeros, not a failure, and it is
  // logged as well.
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("settings_clear_finished"), R"(= {"removed":0,"bytes":0})");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[settings] cleared 0 finished recording(s), 0 bytes\n"));
}

TEST_F(SettingsWindow, ClearFinishedIsRefusedWhileARecordingRuns) {
  fs::path done = stretch("app/main/s1", manifest_text(record::StretchState::done), 10);
  auto recorder = std::make_shared<guard_fakes::Recorder>();
  // The guard is looked up in the registry. The fixture registers none, so the other tests clear
  // the store without one.
  core::register_object<shell::RecordingGuardSource>(recorder);
  recorder->started = true;
  EXPECT_EQ(call("settings_clear_finished"), "! " + as_json_text(kRecordingRunning));
  EXPECT_TRUE(fs::exists(done / "part-1.bin"));

  // Only the recording flag refuses; an engine finishing other stretches holds no finished one.
  recorder->started = false;
  recorder->busy = true;
  // The first 14 characters end just after the 1; the byte count that follows depends on the
  // manifest's length.
  EXPECT_EQ(call("settings_clear_finished").substr(0, 14), R"(= {"removed":1)");
}

TEST_F(SettingsWindow, StoreCommandsWithoutADataDirectoryAnswerTheResolversText) {
  // Unlike settings_get, which falls back to defaults, these commands have nothing to answer
  // without a data directory, so they fail.
  paths_->data = fakes::FakePaths::unknown("no home");
  for (const char* command : {"settings_storage", "settings_clear_finished"})
    EXPECT_EQ(call(command), "! " + as_json_text("This computer has no application data directory: no home"))
        << command;
}

TEST(LogTail, KeepsTheLastLinesWithoutTheirEndings) {
  // A final newline ends the last line and does not begin an empty one, so "a\nb\nc\n" with a
  // count of 2 gives "b\nc". A carriage return is dropped only in front of a newline, and blank
  // lines count as lines. An empty file gives an empty tail, which is not the same as no file.
  const struct {
    const char* text;
    std::size_t count;
    const char* tail;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc"}, {"a\r\nb\r\n", 5, "a\nb"}, {"a\nb", 1, "b"}, {"a\rb\n", 1, "a\rb"}, {"", 3, ""},
      {"\n\nx\n", 3, "\n\nx"},
  };
  // No fixture cleans up here, so the file gets a unique name in the shared temporary folder and
  // is removed by hand.
  fs::path file = fs::temp_directory_path() / ("cv-tail-" + core::uuid_v4_string());
  for (const auto& c : cases) {
    ASSERT_TRUE(core::write_file_atomic(file, c.text));
    EXPECT_EQ(log_tail(file, c.count), std::optional<std::string>(c.tail)) << c.text;
  }
  fs::remove(file);
  // The file has just been removed, so this is the missing-file case: no value, rather than an
  // empty text.
  EXPECT_EQ(log_tail(file, 3), std::nullopt);
}

TEST_F(SettingsWindow, DiagnosticsShowsAShortLogUnderTheSixtyLineHeading) {
  std::string log, tail;
  for (int i = 1; i <= 10; ++i) {
    // The log uses Windows line endings and the expected tail plain ones, so the report has to
    // normalize them.
    log += fmt::format("line {}\r\n", i);
    tail += fmt::format("line {}\n", i);
  }
  fs::create_directories(*paths_->log);
  put(*paths_->log / "corvantis.log", log);
  const std::string log_path = (*paths_->log / "corvantis.log").string();
  // The heading says 60 although there are only 10 lines: it names the limit, not the number
  // shown. The device id is unknown because no Net is registered, and the system line is asked
  // from the platform, as it differs between machines.
  const std::string expected =
      "Corvantis \u2014 diagnostic information\n"
      "app: Corvantis 1.6.8\n"
      "client id: org.selvane.corvantis.desktop\n"
      "version sent to the platform: 1.6.8+1\n"
      "device id: unknown\n"
      "system: " +
      platform::device_os_description() +
      "\n"
      "log: " +
      log_path +
      "\n"
      "\n--- last 60 log lines ---\n" +
      tail;
  EXPECT_EQ(call("settings_diagnostics"), "= " + core::json::to_text(Diagnostics{expected, log_path, true}));
}

TEST_F(SettingsWindow, DiagnosticsWithoutALogSaysSo) {
  const std::string note = "\n(no log file has been written on this computer yet)\n";
  auto answer = call("settings_diagnostics");  // the folder is known, the file is not there
  // Skips the "= " that call() puts in front of the JSON.
  auto d = nlohmann::json::parse(answer.substr(2));
  EXPECT_EQ(d["logPath"], (*paths_->log / "corvantis.log").string());
  EXPECT_EQ(d["logRead"], false);
  EXPECT_TRUE(d["text"].get<std::string>().ends_with(note)) << d["text"];

  // With no log directory at all, the path itself becomes "unknown", but the closing note stays
  // the same.
  paths_->log = fakes::FakePaths::unknown("no home");
  d = nlohmann::json::parse(call("settings_diagnostics").substr(2));
  EXPECT_EQ(d["logPath"], "unknown");
  EXPECT_EQ(d["logRead"], false);
  EXPECT_THAT(d["text"].get<std::string>(), HasSubstr("\nlog: unknown\n" + note));
}

TEST_F(SettingsWindow, DiagnosticsCarriesTheDeviceIdAndTheLogsMaskedLines) {
  auto net = net::Net::create(*paths_->data);
  ASSERT_TRUE(net) << net.error().fmt();
  // The report finds the device id through the registry, so the Net object has to be registered
  // before the command runs.
  core::register_object(*net);
  ASSERT_TRUE(shell::set_log_dir(*paths_->log));
  // The line goes through the real logger into the file that the report reads back. The token's
  // value must not appear anywhere in the report, which is why its absence is checked besides the
  // masked form.
  shell::log_line("net", "sent GET /x?access_token=abc123secret");

  auto d = nlohmann::json::parse(call("settings_diagnostics").substr(2));
  std::string text = d["text"];
  EXPECT_EQ(d["logRead"], true);
  EXPECT_THAT(text, HasSubstr("\ndevice id: " + (*net)->identity.device_id + "\n"));
  EXPECT_THAT(text, HasSubstr("[net] sent GET /x?access_token=[redacted]"));
  EXPECT_THAT(text, Not(HasSubstr("abc123secret")));
}

TEST_F(SettingsWindow, RevealLogCreatesTheFolderAndHandsItToTheOpener) {
  // Neither level exists yet, so both must be created. The space has to arrive as %20 in the
  // address; dir_ is expected unchanged, which holds as long as the temporary path needs no
  // encoding itself.
  paths_->log = dir_ / "my logs" / "deep";
  EXPECT_EQ(call("settings_reveal_log"), "= null");
  EXPECT_TRUE(fs::is_directory(*paths_->log));
  EXPECT_THAT(opened, testing::ElementsAre("file://" + dir_.generic_string() + "/my%20logs/deep"));

  // The opener's own text becomes the failure, with nothing added.
  opener_error = "no file browser";
  EXPECT_EQ(call("settings_reveal_log"), "! \"no file browser\"");
}

TEST_F(SettingsWindow, RevealLogFailuresAnswerTheirOwnText) {
  paths_->log = fakes::FakePaths::unknown("no home");
  EXPECT_EQ(call("settings_reveal_log"), "! " + as_json_text("This computer has no log directory: no home"));

  // A folder cannot be made below a plain file, and the system's message for that is passed on
  // unchanged.
  put(dir_ / "plain-file", "x");
  paths_->log = dir_ / "plain-file" / "logs";
  EXPECT_EQ(call("settings_reveal_log"),
            "! " + as_json_text(std::make_error_code(std::errc::not_a_directory).message()));
  // Neither failure may reach the opener, since there is no folder to show.
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace settings
