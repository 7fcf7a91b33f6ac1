// The answers of the commands the pages call most, as the core writes them, and the files under
// tests/app/golden that the pages' fake shell builds and checks those answers from.

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "exam/files/drafts.hpp"
#include "exam/files/pending_answer.hpp"
#include "exam/files/survey_marker.hpp"
#include "exam/log/exam_log_records.hpp"
#include "exam/time_window.hpp"
#include "net/account_records.hpp"
#include "net/net.hpp"
#include "notify/marks.hpp"
#include "ogc/upload_records.hpp"
#include "permissions/permission_item.hpp"
#include "settings/settings_file.hpp"
#include "shell/shell_commands.hpp"
#include "update/update_records.hpp"

namespace {

using core::json::to_text;

// The text of a record file the pages read.
std::string golden(const char* name) {
  std::ifstream in(std::string(CORVANTIS_SOURCE_DIR) + "/tests/app/golden/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that cannot be opened gives an empty text instead of an error, so a missing record file
  // shows up as a failed comparison in the test that asked for it. The newlines that end the file
  // are dropped below, because the record texts are compared without one.
  std::string s = ss.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Like the tests after it, this one compares whole texts, not parsed JSON: the order of the keys,
// the spacing and the way a number is written all have to match the file, as well as the values.
TEST(CommandRecordTexts, NotificationMarks) {
  EXPECT_EQ(to_text(notify::Marks{}), golden("notify_marks_empty.json"));
  // The third mark carries a fraction of a second and the others do not, so both ways of writing a
  // time have to come through as the file holds them.
  EXPECT_EQ(to_text(notify::Marks{"2026-03-01T10:00:00Z", "n1", "2026-03-02T08:00:00.5Z", "2026-02-01T00:00:00Z"}),
            golden("notify_marks.json"));
}

TEST(CommandRecordTexts, ExamWindow) {
  exam::ExamWindow plain;
  // The times are in milliseconds: the window closes 7200000 after it opens, which is two hours,
  // and the exam ends 3600000 after the opening, which is one hour.
  plain.opens_at = 1773482400000;
  plain.closes_at = 1773489600000;
  plain.exam_ends_at = 1773486000000;
  plain.can_start = true;
  plain.submit_deadline = 1773486000000;
  plain.can_write = true;
  plain.can_submit = true;
  EXPECT_EQ(to_text(plain), golden("exam_window.json"));
  // Starting from the plain window keeps its times and its three permissions, so the two files
  // differ only by what is set from here on.
  exam::ExamWindow extended = plain;
  // The flags are set by hand and need not make sense together: closed and awaiting_open are both
  // true here. Only the writing of the record is tested, not how a window is worked out.
  extended.closed = true;
  extended.test_country_applied = true;
  extended.session_date_disagrees = true;
  extended.has_extension = true;
  extended.extra_minutes = 12.5;
  extended.extra_reason = "injury";
  // This agrees with extra_minutes: 12.5 minutes are 750000 milliseconds, and 1773486000000 +
  // 750000 = 1773486750000. The half minute also makes the writer deal with a number that is not
  // whole.
  extended.extra_ends_at = 1773486750000;
  extended.server_now = 1773483000000;
  extended.from_server = true;
  extended.awaiting_open = true;
  EXPECT_EQ(to_text(extended), golden("exam_window_extension.json"));
}

TEST(CommandRecordTexts, LocalDeletionReport) {
  // The values are given by position, so they follow the order in which the record declares its
  // fields. The three counts differ (1, 7, 2), so two of them written under each other's key would
  // not match the file.
  EXPECT_EQ(to_text(net::LocalDeletionReport{{"a1"}, {"a1", "a2"}, 1, 7, 2, true, {"brevolt"}}),
            golden("account_deletion_local.json"));
}

TEST(CommandRecordTexts, PermissionItems) {
  using permissions::PermissionAction;
  using permissions::PermissionItem;
  using S = permissions::PermissionState;
  // Every state and every action once.
  std::vector<PermissionItem> items{
      {"camera", true, S::granted, PermissionAction::none, "Camera", "Your exam records you while you sit it.",
       "Allowed. Nothing more to do here."},
      {"screen", true, S::denied, PermissionAction::open_settings, "Screen Recording",
       "Your exam records the whole screen.", "Turned off."},
      {"notifications", false, S::undetermined, PermissionAction::request, "Notifications",
       "So Corvantis can tell you about exam reminders, results and announcements.", "Optional."},
      {"camera", true, S::awaiting_relaunch, PermissionAction::relaunch, "Camera",
       "Your exam records you while you sit it.", "Open Corvantis again."},
      {"lockdown", false, S::not_applicable, PermissionAction::none, "Exam lockdown",
       "Your exam takes over this computer while you sit it.", "Nothing to allow."},
  };
  // The items are written as one list, so their order counts too. "camera" stands in it twice,
  // with different states, and both entries have to be written.
  EXPECT_EQ(to_text(items), golden("permissions_status.json"));
}

TEST(CommandRecordTexts, HostVersionAndClock) {
  net::HostInfo host;
  host.platform = "linux";
  EXPECT_EQ(to_text(host), golden("host.json"));
  // The last value is the build note. It starts out absent and is set two steps below, so the same
  // record is checked without a note and then with one.
  shell::VersionInfo version{"Corvantis", "1.6.8", "org.selvane.corvantis.desktop", "1.6.8+1", "Linux", std::nullopt};
  EXPECT_EQ(to_text(version), golden("app_version.json"));
  version.build_note = "for the local fake services";
  EXPECT_EQ(to_text(version), golden("app_version_note.json"));
  // A negative offset is used so that the sign has to survive the writing.
  EXPECT_EQ(to_text(net::ClockOffset{-1250, true}), golden("clock_offset_ms.json"));
}

TEST(CommandRecordTexts, SessionAndSignIn) {
  net::SessionStatus out;
  // A status with nothing set is the signed-out answer. The same object serves again below, in a
  // sign-in reply and in one of the provider results.
  EXPECT_EQ(to_text(out), golden("session_signed_out.json"));
  net::SessionStatus in{true, "u1", "fonmarra", "fonmarra", "fonmarra", nlohmann::json{{"email", "ana@school.org"}},
                        true, true};
  EXPECT_EQ(to_text(in), golden("session_signed_in.json"));
  // `sign_in` adds the service's accountDeletion object to the status when it sent one.
  EXPECT_EQ(to_text(net::SignInReply{in, nlohmann::json{{"status", "cancelled"}}}), golden("sign_in_reply.json"));
  // This is the same file the bare signed-out status was compared with above: a reply without a
  // deletion object must add nothing to the status, not even a key holding null.
  EXPECT_EQ(to_text(net::SignInReply{out, std::nullopt}), golden("session_signed_out.json"));
  // Every tag of a provider sign-in, with every optional key set, then none set.
  std::vector<net::SignInResult> results{
      net::sign_in::SignedIn{in, {"welcome"}, nlohmann::json{{"status", "cancelled"}}},
      net::sign_in::Register{"google", "ana@school.org", false, false, "Ana", "Lee", "google", "t1", "fonmarra", "l1",
                             "2026-03-01T10:00:00Z"},
      net::sign_in::ExistingAccount{
          "apple", "email-taken", "ana@school.org", "fonmarra", {"password"}, "l1", "2026-03-01T10:00:00Z"},
      net::sign_in::Link{"google", "ana@school.org", true, "l1", "2026-03-01T10:00:00Z"},
      net::sign_in::Reauth{"tk", "cv", "id"},
      net::sign_in::Cancelled{},
      net::sign_in::SignedIn{out, {}, std::nullopt},
      net::sign_in::Register{"apple", "", true, true, "", "", "none", "t2", "fonmarra", std::nullopt, std::nullopt},
      net::sign_in::ExistingAccount{"google", "email-taken", "", "", {}, std::nullopt, std::nullopt},
      net::sign_in::Link{"apple", "", false, std::nullopt, std::nullopt},
      net::sign_in::Reauth{},
  };
  // Eleven results for six tags: five tags come once filled and once bare, while Cancelled comes
  // once because it is given no values. The file holds them in the order of the vector.
  EXPECT_EQ(to_text(results), golden("sign_in_results.json"));
  // The first entry has all three values and the second only its first, which covers both forms of
  // the two optional ones.
  std::vector<net::OlympiadEntry> entries{{"fonmarra", "fonmarra", "Fonmarra Olympiad"},
                                          {"brevolt", std::nullopt, std::nullopt}};
  EXPECT_EQ(to_text(entries), golden("olympiads.json"));
}

TEST(CommandRecordTexts, SettingsAnswers) {
  EXPECT_EQ(to_text(settings::Settings{}), golden("settings.json"));
  EXPECT_EQ(to_text(settings::Settings{settings::Appearance::dark, false, {"u1", "u2"}}), golden("settings_dark.json"));
  EXPECT_EQ(to_text(settings::StorageReport{"/data/recordings", 900, 500, 2, 1, 300, 100, 123456789, 5000000}),
            golden("settings_storage.json"));
  // The counts are 0 here while the eighth value is absent, which keeps a known zero apart from an
  // amount that could not be told.
  EXPECT_EQ(to_text(settings::StorageReport{"/data/recordings", 0, 0, 0, 0, 0, 0, std::nullopt, 5000000}),
            golden("settings_storage_unknown_free.json"));
  EXPECT_EQ(to_text(settings::RemovedReport{2, 500}), golden("settings_clear_finished.json"));
  EXPECT_EQ(to_text(settings::Diagnostics{"Corvantis 1.6.8", "/logs/corvantis.log", true}),
            golden("settings_diagnostics.json"));
  EXPECT_EQ(to_text(settings::WindowAnswer{}), golden("settings_open.json"));
}

TEST(CommandRecordTexts, UpdateStatus) {
  update::UpdateInfo idle;
  idle.current_version = "1.6.8";
  EXPECT_EQ(to_text(idle), golden("update_status_idle.json"));
  // Every field is filled by position, in contrast to the idle record above, where only the
  // current version is set and the rest keep their defaults.
  update::UpdateInfo ready{
      "1.6.8", update::UpdateState::ready,       "1.7.0",           "Faster uploads.", 2048, 4096, "deb", true, true,
      true,    "The package replaces this one.", "An exam is open."};
  EXPECT_EQ(to_text(ready), golden("update_status_ready.json"));
}

TEST(CommandRecordTexts, ExamRecords) {
  exam::SurveyMarker marker{"sv1", "a1", "e1", {{"q1", "yes"}}};
  EXPECT_EQ(to_text(marker), golden("survey_marker.json"));
  // The second and third lists belong together and cover three cases: q3 is named in the second
  // list only, q4 has a time in the third, and q5 has an entry there without a time. The two
  // answers in the first list differ in whether their optional values are present.
  exam::OutboxListing pending{{{"a1", "q1", "B", "fonmarra", "sig", 1773482400000},
                               {"a1", "q2", "C", std::nullopt, std::nullopt, 1773482401000}},
                              {"q3", "q4", "q5"},
                              {{"q4", 1773482402000}, {"q5", std::nullopt}}};
  EXPECT_EQ(to_text(pending), golden("exam_outbox_pending.json"));
  // The text holds a line break and double quotes, which JSON requires to be escaped inside a
  // string, and a dash outside ASCII, whose written form the file fixes.
  EXPECT_EQ(to_text(exam::EssayDraft{"An essay \u2014 its first line\nand \"its\" second", 1773482400000}),
            golden("exam_draft_get.json"));
  EXPECT_EQ(to_text(exam::EssayDraft{"An essay kept before drafts carried their time", std::nullopt}),
            golden("exam_draft_get_untimed.json"));
  exam::Will will{1, "a1", "u1", "tab-1", "dev-1", 1773482400000, 4, 3, "active", true, false, "launch-0", 2, "closed"};
  // The will names launch-0 and the takeover launch-1, so the two launches cannot be mixed up
  // unnoticed. The takeover's number is one more than the will's own (2 and 3 here, 0 and 1 for
  // the bare will) and is 0 when there is no will. These numbers are given, not computed here.
  EXPECT_EQ(to_text(exam::WillTakeover{will, "launch-1", 3}), golden("exam_will_take.json"));
  exam::Will bare{1,           "a1",  std::nullopt, "tab-1",    "dev-1", 1773482400000, 0, std::nullopt,
                  "preparing", false, true,         "launch-0", 0,       std::nullopt};
  EXPECT_EQ(to_text(exam::WillTakeover{bare, "launch-1", 1}), golden("exam_will_take_bare.json"));
  EXPECT_EQ(to_text(exam::WillTakeover{std::nullopt, "launch-1", 0}), golden("exam_will_take_first.json"));
}

TEST(CommandRecordTexts, AccountForgetLocal) {
  // Both the two counts and the two flags differ from each other, so a swap within either pair
  // changes the text.
  EXPECT_EQ(to_text(net::ForgetLocalReport{2, 3, true, false}), golden("account_deletion_forget_local.json"));
}

TEST(CommandRecordTexts, GroupChallengeUploads) {
  ogc::UploadRow plain;
  plain.id = "up-1";
  plain.challenge_id = "c1";
  plain.group_id = "g1";
  plain.step_id = "s1";
  plain.name = "film.mp4";
  plain.size = 1000;
  EXPECT_EQ(to_text(plain), golden("ogc_upload_row.json"));
  // Every optional key set, once for each kind of failure.
  std::vector<ogc::UploadRow> failed;
  // Code comes twice, with and without its details object, because those details are optional. The
  // other three kinds come once each.
  const std::vector<ogc::UploadFailure> failures{
      ogc::failure::Code{"OGC_RULES_REQUIRED", nlohmann::json{{"rulesUrl", "https://rules.example/1"}}},
      ogc::failure::Code{"OGC_TOO_LARGE", std::nullopt},
      ogc::failure::Client{"client_plan"},
      ogc::failure::Rejected{"virus"},
      ogc::failure::Api{nlohmann::json{{"kind", "network"}, {"message", "Offline."}, {"retryable", true}}, "offline"},
  };
  for (const auto& f : failures) {
    // Each row is a fresh copy of the plain one, so the five rows differ only in their error. As
    // with the exam window, the combination is made up: a failed row is also marked as waiting to
    // retry, so that all keys are written.
    ogc::UploadRow row = plain;
    row.file_id = "f1";
    row.consent = true;
    row.sent = 400;
    row.state = ogc::UploadState::failed;
    row.error = f;
    row.waiting = "retrying";
    row.resumable = true;
    row.replace_file_id = "f0";
    row.rules_handle = "h1";
    row.rules_retry = true;
    failed.push_back(row);
  }
  EXPECT_EQ(to_text(failed), golden("ogc_upload_rows.json"));
  EXPECT_EQ(to_text(ogc::PickedFile{"h1", "film.mp4", 1000, ".mp4"}), golden("ogc_picked_file.json"));
  // A refused pick has no handle, but its name, size and ending are still written.
  EXPECT_EQ(to_text(ogc::PickedFile{std::nullopt, "notes.exe", 10, ".exe"}), golden("ogc_picked_file_refused.json"));
}

}  // namespace
