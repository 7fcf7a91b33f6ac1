#pragma once

// OgcState: the one registry of the group-challenge uploads, created at set-up and shared by
// the group-challenge commands, the upload jobs, the quit guard and sign-out. It holds where
// the upload ledger lives, the two upload slots, the picked files (the page only ever sees a
// handle, never a path) and every upload job of this run with its row.
//
// Lock order: a holder of the job lock may take the picked-file lock, never the reverse; the
// ledger lock is never taken while either is held. Neither is held across a wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/sync.hpp"
#include "net/brand.hpp"
#include "ogc/job_task.hpp"
#include "ogc/upload_records.hpp"
#include "shell/guard_sources.hpp"

namespace platform {
class PathResolver;
}

namespace ogc {

// A handle lives this long from its pick.
inline constexpr std::chrono::seconds kHandleLife{1800};
inline constexpr std::size_t kMostPicked = 20;
inline constexpr std::size_t kUploadSlots = 2;

// One file chosen in the dialog and not yet redeemed, released or expired.
struct PickedEntry {
  std::filesystem::path path;
  std::string name;  // the display name after cleaning and shortening
  std::chrono::steady_clock::time_point picked_at;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // Unix ms, 0 before 1970
};

class PickedFiles {
 public:
  using MonoClock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PickedFiles(MonoClock clock);

  // An entry stamped now.
  PickedEntry entry(std::filesystem::path path, std::uint64_t size, std::int64_t modified, std::string name) const;
  // Drops expired entries, then the oldest while 20 or more are held; answers the new handle.
  std::string insert(PickedEntry entry);
  // The entry of the handle, taken out; none for an unknown, spent or expired handle.
  std::optional<PickedEntry> take(std::string_view handle);
  void clear();
  std::size_t size() const;

 private:
  void prune(std::chrono::steady_clock::time_point now);
  MonoClock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, PickedEntry, std::less<>> entries_;
};

// One upload job of this run, running or ended.
struct JobEntry {
  UploadRow row;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> abort_sent = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<JobTask> task;  // once the job's task was started
  net::Brand brand = 0;
};

// A change of a live row that the upload engine reports.
struct OgcProgress {
  enum class Kind { uploading, completing, sent, waiting };
  Kind kind = Kind::uploading;
  std::uint64_t bytes = 0;            // sent
  std::optional<std::string> reason;  // waiting: "offline", "retrying", or none to clear

  static OgcProgress uploading() { return {Kind::uploading, 0, std::nullopt}; }
  static OgcProgress completing() { return {Kind::completing, 0, std::nullopt}; }
  static OgcProgress sent(std::uint64_t bytes) { return {Kind::sent, bytes, std::nullopt}; }
  static OgcProgress waiting(std::optional<std::string> reason) { return {Kind::waiting, 0, std::move(reason)}; }
};

// What the registry needs of the shell: the event channel to the window "main" and the
// program's exit. Set-up fills them from the windows and the lifecycle; tests record.
struct OgcShell {
  std::function<void(std::string_view event, std::string payload_text)> emit_main;  // the payload as JSON text
  std::function<void(int code)> request_exit;
};

struct OgcOptions {
  std::optional<std::filesystem::path> ledger_dir;
  OgcShell shell;
  // Monotonic and wall clocks and the waits of the uploads; none takes this computer's.
  std::shared_ptr<const core::Clock> clock;
};

class OgcState final : public shell::UploadGuardSource {
 public:
  explicit OgcState(OgcOptions options);

  const std::optional<std::filesystem::path>& ledger_dir() const { return ledger_dir_; }
  const core::Clock& clock() const { return *clock_; }
  const OgcShell& shell() const { return shell_; }

  core::AsyncSemaphore& slots() { return slots_; }
  PickedFiles& picked() { return picked_; }

  // The jobs' table under its lock, in the table's own order (the order of first insertion).
  template <typename F>
  auto with_jobs(F f) {
    std::lock_guard lock(jobs_mutex_);
    return f(jobs_);
  }
  using Jobs = std::vector<std::pair<std::string, JobEntry>>;
  static JobEntry* find(Jobs& jobs, std::string_view key);

  // The key of the job an id names: its key, else the first job whose row has that fileId.
  std::optional<std::string> job_key_for(std::string_view id);

  // Row updates: each answers a copy of the changed row, or none for an unknown or ended job.
  std::optional<UploadRow> mark_starting(std::string_view key);
  std::optional<UploadRow> set_file_id(std::string_view key, std::string file_id);
  std::optional<UploadRow> set_rules_handle(std::string_view key, const PickedEntry& file,
                                            const std::atomic<bool>& cancel);
  std::optional<UploadRow> apply_progress(std::string_view key, const OgcProgress& progress);

  // The ledger, when there is a ledger directory; failures are logged under "ogc".
  void ledger_remove(std::string_view file_id);
  void ledger_add(const JobSpec& spec);
  // Every entry, or none without a ledger directory.
  std::vector<JobSpec> ledger_entries() const;

  void confirm_quit() { quit_confirmed_.store(true, std::memory_order_release); }

  // The quit guard's questions.
  bool uploads_running() override;
  bool quit_confirmed() const override { return quit_confirmed_.load(std::memory_order_acquire); }
  std::vector<std::string> running_names() override;

 private:
  std::optional<std::filesystem::path> ledger_dir_;
  OgcShell shell_;
  std::shared_ptr<const core::Clock> clock_;
  core::AsyncSemaphore slots_{kUploadSlots};
  PickedFiles picked_;
  std::mutex jobs_mutex_;
  Jobs jobs_;
  std::atomic<bool> quit_confirmed_{false};
};

// A job counts as running while queued, starting, uploading or completing.
inline bool is_running(const JobEntry& job) { return is_active(job.row.state); }
inline bool has_ended(UploadState s) {
  return s == UploadState::done || s == UploadState::failed || s == UploadState::cancelled;
}

// Set-up step 4: the registry over the application data directory (the ledger is off without
// one), with the shell's event channel to "main" and its exit.
std::shared_ptr<OgcState> ogc_setup(const platform::PathResolver& paths);
// Registers the registry as shared state, also as the quit guard's source of uploads.
void register_ogc(const std::shared_ptr<OgcState>& state);
// The whole of set-up step 4: the registry, registered; the system's file dialogs (unless the
// shell registered them already); the document viewer's way to uploaded files.
void setup_group_uploads(const platform::PathResolver& paths);

// Sends a row as "ogc:progress" to the window "main"; a failure to send is ignored.
void emit_ogc_progress(const OgcState& state, const UploadRow& row);

// Unix milliseconds of a wall-clock reading, 0 before 1970.
std::int64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace ogc
