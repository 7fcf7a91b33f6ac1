// The command table against what calls it and what it must hold: every command the pages
// call has its row, and the rows are exactly the program's list of commands, each running at
// once or as a task as that list says.
#include "app/command_table.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "fakes/fake_paths.hpp"
#include "fakes/fake_windows.hpp"

namespace {

namespace fs = std::filesystem;

// Every command by name, 126 in all. A new row in the command table needs its name here, and a
// removed one must go from here as well, since the lists are compared both ways.
constexpr std::string_view kAllCommands[] = {
    "host",
    "report_error",
    "app_version",
    "open_exam_window",
    "focus_exam_window",
    "exam_window_open",
    "close_exam_window",
    "kiosk_enter",
    "kiosk_exit",
    "api",
    "exam_image",
    "instruction_image",
    "arena_signature",
    "refresh_session",
    "clock_offset_ms",
    "session",
    "restore",
    "sign_in",
    "sign_out",
    "register_student",
    "google_available",
    "google_sign_in",
    "apple_sign_in",
    "auth_providers",
    "sign_in_methods",
    "link_identity",
    "remove_sign_in_method",
    "request_password_link",
    "corvantis",
    "enter_olympiad",
    "exam_window",
    "exam_will_take",
    "exam_will_tick",
    "exam_will_exit",
    "exam_will_clear",
    "telemetry_context",
    "telemetry_enqueue",
    "telemetry_claim",
    "telemetry_flush",
    "exam_draft_get",
    "exam_draft_set",
    "exam_draft_clear",
    "exam_outbox_put",
    "exam_outbox_pending",
    "exam_outbox_clear",
    "exam_outbox_clear_all",
    "survey_marker_get",
    "survey_marker_set",
    "survey_marker_clear",
    "recording_prepare",
    "recording_choose_camera",
    "recording_cameras",
    "recording_preview",
    "recording_thumbnail",
    "recording_environment",
    "recording_verify",
    "recording_quit_anyway",
    "pair_status",
    "pair_slot",
    "joincam_claim",
    "joincam_start",
    "joincam_leave",
    "recording_start",
    "recording_finish",
    "recording_retry",
    "recording_skip",
    "recording_unskip",
    "recording_open_settings",
    "recording_state",
    "recording_progress",
    "joincam_grant",
    "recording_drain_abandoned",
    "ogc_pick_file",
    "ogc_pick_release",
    "ogc_upload_start",
    "ogc_consent_upload_start",
    "ogc_uploads",
    "ogc_upload_resume",
    "ogc_upload_cancel",
    "ogc_upload_forget",
    "ogc_open_file",
    "ogc_cancel_all_and_quit",
    "open_document_viewer",
    "viewer_doc",
    "viewer_save_copy",
    "viewer_close",
    "gf_contract_pdf",
    "gf_image",
    "rich_image",
    "open_authed_file",
    "open_document",
    "open_brand_site",
    "open_external",
    "open_provider_window",
    "provider_window_open",
    "close_provider_window",
    "tool_update",
    "open_checkout_window",
    "open_checkout_gf_window",
    "settings_get",
    "settings_set_appearance",
    "settings_set_notifications",
    "settings_set_promotional_notifications",
    "settings_keep_signed_in",
    "settings_set_keep_signed_in",
    "settings_open",
    "settings_storage",
    "settings_clear_finished",
    "settings_diagnostics",
    "settings_reveal_log",
    "notify_start",
    "notify_marks",
    "notify_mark_seen",
    "permissions_status",
    "permissions_request",
    "permissions_open_settings",
    "permissions_required_satisfied",
    "app_quit",
    "app_relaunch",
    "update_status",
    "update_check_now",
    "update_install_and_restart",
    "account_deletion_status",
    "account_deletion_request",
    "account_deletion_local",
    "account_deletion_forget_local",
};

// The commands that run at once; every other name in the list above must be a task. A name is
// looked up here only while going through kAllCommands, so it has to stand in both lists.
constexpr std::string_view kAtOnce[] = {
    "host",
    "report_error",
    "app_version",
    "google_available",
    "ogc_pick_release",
    "ogc_upload_forget",
    "viewer_doc",
    "viewer_save_copy",
    "viewer_close",
    "provider_window_open",
    "close_provider_window",
    "tool_update",
    "settings_get",
    "settings_set_appearance",
    "settings_set_notifications",
    "notify_start",
    "update_status",
    "update_check_now",
};

// Reduces the command table to name and way of running. No handler is called, so the fakes are
// there only to build the table.
std::map<std::string, shell::Runs> table_rows() {
  // Static, so these objects are made once, shared by both tests, and outlive every table built
  // from their addresses.
  static const config::AppConfig config = config::build_app_config();
  static fakes::FakeWindows windows;
  static fakes::FakePaths paths;
  static fakes::FakeLifecycle lifecycle;
  std::map<std::string, shell::Runs> out;
  for (const auto& row : app::command_table(shell::CommandServices{&config, &windows, &paths, &lifecycle})) {
    // emplace leaves an existing key alone and returns false, which is how a repeated name shows
    // up. Without this check the second row would vanish silently in the map.
    EXPECT_TRUE(out.emplace(std::string(row.name), row.runs).second) << "two rows for " << row.name;
  }
  return out;
}

// A set drops repeated names, which the size check in the last test relies on.
std::set<std::string> names(std::span<const std::string_view> list) { return {list.begin(), list.end()}; }

// The commands named by the pages' calls, `call("name", …)` or `call<T>("name", …)`, outside tests.
std::map<std::string, std::string> page_calls() {
  // Matches call("session") and call<Session>('session') and captures session. The word boundary
  // keeps out names that merely end in call, such as recall("x"). White space after the
  // parenthesis may include line breaks, so the name can stand on the next line. A name with
  // capitals or digits, or one held in a variable, is not found.
  const std::regex call(R"(\bcall(?:<[^()]*>)?\(\s*["']([a-z_]+)["'])");
  std::map<std::string, std::string> out;  // name -> a file that calls it
  // Reads the page sources from the source tree at run time. A missing folder makes the iterator
  // throw, which fails the test instead of giving an empty list.
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(CORVANTIS_SOURCE_DIR) / "pages" / "src")) {
    const auto& p = entry.path();
    const std::string name = p.filename().string();
    // Test files are skipped because they may call made-up names. Both the file name and the
    // folder are checked.
    if (!entry.is_regular_file() || name.find(".test.") != std::string::npos ||
        p.string().find("__tests__") != std::string::npos)
      continue;
    if (p.extension() != ".ts" && p.extension() != ".vue") continue;
    std::ifstream in(p);
    // The whole file is read at once, as a call can be split over several lines. It has a name
    // because the regex iterators point into it and would dangle on a temporary.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // emplace keeps the first file found for a name; the file is used only to make a failure
    // message easier to follow.
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it)
      out.emplace((*it)[1].str(), fs::relative(p, CORVANTIS_SOURCE_DIR).string());
  }
  return out;
}

TEST(CommandTable, EveryCommandThePagesCallHasItsRow) {
  const auto rows = table_rows();
  const auto calls = page_calls();
  // Without a lower bound, a pattern that matched nothing would let the loop below pass with
  // nothing to check.
  EXPECT_GT(calls.size(), 100u);  // the reading found the pages' calls
  for (const auto& [name, file] : calls) {
    EXPECT_TRUE(rows.contains(name)) << file << " calls " << name << ", which the command table lacks";
  }
}

TEST(CommandTable, RowsAreTheProgramsCommandsRunningAsTheListSays) {
  const auto rows = table_rows();
  const auto all = names(kAllCommands);
  const auto at_once = names(kAtOnce);
  // Counts distinct names: if one of the 126 entries were a repeat, the set would hold 125 and the
  // test would stop here.
  ASSERT_EQ(all.size(), 126u);
  for (const auto& name : all) {
    auto it = rows.find(name);
    if (it == rows.end()) {
      // Reports the missing row and goes on, so one run lists every mismatch.
      ADD_FAILURE() << "no row for " << name;
      continue;
    }
    // Compares two yes-or-no answers, so it fails both for an at-once command made a task and for
    // a task made at-once.
    EXPECT_EQ(it->second == shell::Runs::AtOnce, at_once.contains(name)) << name;
  }
  // The opposite direction: a row that is in the table but not in the list.
  for (const auto& [name, runs] : rows)
    EXPECT_TRUE(all.contains(name)) << name << " is not one of the program's commands";
}

}  // namespace
