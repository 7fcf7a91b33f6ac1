/*
 * Removes a deleted account's data from this computer, provided that no exam window is open and
 * SeenDeletionRecord yields a deletion for the signed-in account. forget_local_data makes those
 * checks in turn, clears the exam log, then runs local_data_walk on the blocking pool for
 * recordings, drafts and outbox. The ids used for removal come from the taken record, not directly
 * from the caller's list.
 */
#include "account/forget_local.hpp"

#include <set>
#include <system_error>

#include <fmt/format.h>

#include "account/deletion_call.hpp"
#include "account/exam_log_parts.hpp"
#include "account/local_report.hpp"
#include "account/seen_deletion.hpp"
#include "core/path_segment.hpp"
#include "core/registry.hpp"
#include "core/runtime.hpp"
#include "exam/files/drafts.hpp"
#include "exam/files/outbox.hpp"
#include "record/manifest.hpp"
#include "settings/settings_window.hpp"
#include "shell/exam_window.hpp"
#include "shell/log.hpp"
#include "shell/main_thread.hpp"

namespace account {
namespace {

namespace fs = std::filesystem;

void log(const std::string& text) { shell::log_line("deletion", text); }

// Removes the empty folders from `folder` up toward the store, never the store itself.
void remove_empty_parents(fs::path folder, const fs::path& store) {
  // With store /d/s and folder /d/s/a/b it tries a/b, then a, and stops at the store.
  for (; folder != store; folder = folder.parent_path()) {
    auto rel = folder.lexically_relative(store);
    // Stops for a path outside the store, such as /d/x, whose relative form is ../x, and for the
    // store spelled differently, which gives a single dot.
    if (rel.empty() || *rel.begin() == ".." || rel == ".") return;
    std::error_code ec;
    // Removing a folder that still has contents fails, which ends the climb and keeps its parents.
    if (!fs::remove(folder, ec) || ec) return;
  }
}

bool is_real_folder(const fs::path& path) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link to a folder is not counted as one.
  return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

}  // namespace

net::ForgetLocalReport local_data_walk(const fs::path& data_dir, const std::vector<std::string>& application_ids,
                                       bool busy, std::shared_ptr<record::SecretStore> secrets) {
  std::set<std::string> ids;
  core::is_path_segment(application_ids, ids);
  net::ForgetLocalReport report;
  report.recordings_kept = busy;
  if (!busy) {
    const fs::path store = data_dir / settings::kRecordingStore;
    for (const auto& stretch : recordings_of_applications(data_dir, INT64_MAX)) {
      if (!ids.contains(stretch.application_id)) continue;
      std::error_code ec;
      // On an error remove_all returns the largest unsigned value, which is above 0, so ec must be
      // checked too. A folder already missing gives 0 and is not counted.
      if (fs::remove_all(stretch.folder, ec) > 0 && !ec) {
        ++report.recordings;
        // A stretch recorded under a camera grant keeps its credential outside the folder.
        if (secrets) (void)record::forget_stretch_secret(*secrets, stretch.session_id);
      }
      remove_empty_parents(stretch.folder.parent_path(), store);
    }
  }
  for (const auto& id : ids) {
    // Looked up before clearing, since afterwards the folder's absence would say nothing about
    // whether there was a draft to count.
    const bool existed = is_real_folder(data_dir / "drafts" / id);
    if (exam::drafts_clear_application(data_dir, id) && existed) ++report.drafts;
    (void)exam::outbox_clear_application(data_dir, id);
  }
  return report;
}

boost::asio::awaitable<std::expected<net::ForgetLocalReport, net::ApiError>> forget_local_data(
    platform::Windows* windows, std::vector<std::string> application_ids,
    std::shared_ptr<record::SecretStore> secrets) {
  bool exam_open = false;
  if (windows) {
    auto ask = [windows] { return windows->exists(shell::kExamLabel); };
    // The window is looked up on the main thread, and this coroutine waits for the answer.
    exam_open = co_await shell::on_main(std::move(ask));
  }
  if (exam_open) {
    log("an exam window is open; nothing of the deleted account was removed from this computer");
    // Returned before the record is taken, so a later call can still use it. The last flag tells
    // this case (false) from having no seen deletion (true).
    co_return net::ForgetLocalReport{0, 0, true, false};
  }
  // The deletion seen must be the signed-in student's: another account's record removes nothing.
  std::optional<std::string> account;
  if (auto net = core::find_object<net::Net>()) account = co_await current_account_id(*net);
  auto taken = core::object<SeenDeletionRecord>().take(account, application_ids);
  if (!taken) {
    log("no scheduled deletion was seen by this process; nothing was removed from this computer");
    co_return net::ForgetLocalReport{0, 0, true, true};
  }
  auto data_dir = app_data_dir();
  if (!data_dir) co_return std::unexpected(data_dir.error());
  const bool busy = recorder_busy();
  if (busy) log("the recording engine is busy; this account's stretches are left for the next launch");

  // The ids are copied here because the walk below still needs them and moves them out of taken.
  const std::uint64_t forgotten = co_await exam_log_forget(*data_dir, taken->application_ids, taken->user_keys);
  auto walk = [dir = *data_dir, ids = std::move(taken->application_ids), busy, secrets = std::move(secrets)] {
    return local_data_walk(dir, ids, busy, secrets);
  };
  auto walked = co_await core::spawn_blocking(std::move(walk));
  if (!walked) co_return std::unexpected(net::ApiError::client(walked.error().message));
  log(fmt::format("removed {} stretch(es), {} draft folder(s) and {} exam-log file(s) of the deleted account",
                  walked->recordings, walked->drafts, forgotten));
  co_return *walked;
}

}  // namespace account
