// The answers of the commands the pages call most, as the core writes them, and the files under
// tests/command_records/golden that the pages' fake shell builds and checks those answers from.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json/json.hpp"
#include "exam/exam_window.hpp"
#include "net/account_records.hpp"
#include "net/net.hpp"
#include "notify/marks.hpp"
#include "permissions/permission_item.hpp"
#include "shell/shell_commands.hpp"

namespace {

using core::json::to_text;

// The text of a record file the pages read.
std::string golden(const char* name) {
  // Taken from the source folder, so the test runs from any working directory. A file that cannot
  // be opened gives an empty string, which then fails the comparison instead of stopping the test.
  std::ifstream in(std::string(CORVANTIS_SOURCE_DIR) + "/tests/command_records/golden/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  // Newlines at the end of the file are cut, as to_text ends without one; those inside the text
  // still count.
  std::string s = ss.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(CommandRecordTexts, NotificationMarks) {
  EXPECT_EQ(to_text(notify::Marks{}), golden("notify_marks_empty.json"));
  EXPECT_EQ(to_text(notify::Marks{"2026-03-01T10:00:00Z", "n1", "2026-03-02T08:00:00.5Z", "2026-02-01T00:00:00Z"}),
            golden("notify_marks.json"));
}

TEST(CommandRecordTexts, ExamWindow) {
  exam::ExamWindow plain;
  // Times are milliseconds since 1970: the window is two hours long (7,200,000), the exam ends one
  // hour in and the submit deadline is that same moment.
  plain.opens_at = 1773482400000;
  plain.closes_at = 1773489600000;
  plain.exam_ends_at = 1773486000000;
  plain.can_start = true;
  plain.submit_deadline = 1773486000000;
  plain.can_write = true;
  plain.can_submit = true;
  EXPECT_EQ(to_text(plain), golden("exam_window.json"));
  // Starts from the plain window, so the times and flags not set here stay as above. 12.5 extra
  // minutes are 750,000 ms, which is how far extra_ends_at lies past exam_ends_at. The flags
  // closed, can_start and awaiting_open are true together: the case checks how a record is
  // written, not whether it could occur.
  exam::ExamWindow extended = plain;
  extended.closed = true;
  extended.test_country_applied = true;
  extended.session_date_disagrees = true;
  extended.has_extension = true;
  extended.extra_minutes = 12.5;
  extended.extra_reason = "injury";
  extended.extra_ends_at = 1773486750000;
  extended.server_now = 1773483000000;
  extended.from_server = true;
  extended.awaiting_open = true;
  EXPECT_EQ(to_text(extended), golden("exam_window_extension.json"));
}

TEST(CommandRecordTexts, LocalDeletionReport) {
  // The values go in by position; as 1, 7 and 2 differ, a swap of two counts would show in the
  // text.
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
  EXPECT_EQ(to_text(items), golden("permissions_status.json"));
}

TEST(CommandRecordTexts, HostVersionAndClock) {
  // Only the platform is set here; the rest of the record comes from the defaults of HostInfo, so
  // changing a default can change the text compared with host.json.
  net::HostInfo host;
  host.platform = "linux";
  EXPECT_EQ(to_text(host), golden("host.json"));
  shell::VersionInfo version{"Corvantis", "1.6.8", "org.selvane.corvantis.desktop", "1.6.8+1", "Linux", std::nullopt};
  EXPECT_EQ(to_text(version), golden("app_version.json"));
  version.build_note = "for the local fake services";
  EXPECT_EQ(to_text(version), golden("app_version_note.json"));
  EXPECT_EQ(to_text(net::ClockOffset{-1250, true}), golden("clock_offset_ms.json"));
}

}  // namespace
