/*
 * Keeps picked files behind single-use handles and answers questions about the upload jobs, with a
 * separate mutex for each of the two tables. A pick goes in through insert, which hands out the
 * handle, and leaves through take, which removes it; both prune expired entries first. The job
 * queries run inside with_jobs and answer with copies, so their results stay valid after the lock
 * is released. Set-up builds the state with callbacks into the shell and registers it; progress
 * events later leave through those callbacks.
 */
#include "ogc/registry.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/registry.hpp"
#include "core/uuid.hpp"
#include "ogc/open_file.hpp"
#include "platform/application.hpp"
#include "platform/file_dialog.hpp"
#include "platform/paths.hpp"
#include "platform/ui.hpp"
#include "platform/windows.hpp"

namespace ogc {

// --- picked files ----------------------------------------------------------------------------

PickedFiles::PickedFiles(MonoClock clock) : clock_(std::move(clock)) {}

PickedEntry PickedFiles::entry(std::filesystem::path path, std::uint64_t size, std::int64_t modified,
                               std::string name) const {
  return PickedEntry{std::move(path), std::move(name), clock_(), size, modified};
}

// The caller must hold mutex_; insert and take both lock before they call this.
void PickedFiles::prune(std::chrono::steady_clock::time_point now) {
  std::erase_if(entries_, [now](const auto& item) {
    auto age = now - item.second.picked_at;
    // The callers read the clock before they lock, so another thread may meanwhile have stored an
    // entry with a later stamp. Its negative age means it is fresh.
    if (age < std::chrono::steady_clock::duration::zero()) return false;
    // The age is cut to whole seconds: at 1799.9 s it counts as 1799 and the entry stays, at 1800
    // s it goes.
    return std::chrono::duration_cast<std::chrono::seconds>(age) >= kHandleLife;
  });
}

std::string PickedFiles::insert(PickedEntry entry) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  prune(now);
  // At most 19 entries are left after the loop, so the new one makes 20 at most. The map is
  // ordered by handle, not by time, hence the search for the oldest.
  while (entries_.size() >= kMostPicked) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.picked_at < b.second.picked_at;
    });
    entries_.erase(oldest);
  }
  auto handle = core::uuid_v4_string();
  entries_.insert_or_assign(handle, std::move(entry));
  return handle;
}

std::optional<PickedEntry> PickedFiles::take(std::string_view handle) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  prune(now);
  auto it = entries_.find(handle);
  if (it == entries_.end()) return std::nullopt;
  // Moved out before the erase destroys the node; a second take of the same handle finds nothing.
  auto entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

void PickedFiles::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t PickedFiles::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// --- the registry ----------------------------------------------------------------------------

OgcState::OgcState(OgcOptions options)
    : ledger_dir_(std::move(options.ledger_dir)),
      shell_(std::move(options.shell)),
      clock_(options.clock ? std::move(options.clock) : core::system_clock()),
      picked_([clock = clock_] { return clock->mono_now(); }) {}

// Call it inside with_jobs: the pointer leads into the vector, so it must not outlive the lock or
// an insertion.
JobEntry* OgcState::find(Jobs& jobs, std::string_view key) {
  for (auto& [k, job] : jobs)
    if (k == key) return &job;
  return nullptr;
}

std::optional<std::string> OgcState::job_key_for(std::string_view id) {
  return with_jobs([id](Jobs& jobs) -> std::optional<std::string> {
    // A key match anywhere in the table wins over a fileId match, hence two passes.
    if (find(jobs, id)) return std::string(id);
    for (const auto& [key, job] : jobs)
      if (job.row.file_id && *job.row.file_id == id) return key;
    return std::nullopt;
  });
}

bool OgcState::uploads_running() {
  return with_jobs([](Jobs& jobs) {
    return std::any_of(jobs.begin(), jobs.end(), [](const auto& item) { return is_running(item.second); });
  });
}

std::vector<std::string> OgcState::running_names() {
  return with_jobs([](Jobs& jobs) {
    std::vector<std::string> names;
    for (const auto& [key, job] : jobs)
      if (is_running(job)) names.push_back(job.row.name);
    return names;
  });
}

std::shared_ptr<OgcState> ogc_setup(const platform::PathResolver& paths) {
  OgcOptions options;
  if (auto dir = paths.data_dir()) options.ledger_dir = std::move(*dir);
  options.shell.emit_main = [](std::string_view event, std::string payload_text) {
    // Window calls happen on the main thread; the event is sent from there.
    platform::ui::post([event = std::string(event), text = std::move(payload_text)]() mutable {
      // Looked up when the posted task runs; with no Windows object registered by then, the event
      // is dropped.
      if (auto windows = core::find_object<platform::Windows>())
        (void)windows->emit_text(event, std::move(text), "main");
    });
  };
  options.shell.request_exit = [](int code) {
    if (auto lifecycle = core::find_object<platform::Lifecycle>())
      lifecycle->request_exit(code);
    else
      std::exit(code);
  };
  return std::make_shared<OgcState>(std::move(options));
}

void register_ogc(const std::shared_ptr<OgcState>& state) {
  core::register_object(state);
  core::register_object(std::static_pointer_cast<shell::UploadGuardSource>(state));
}

void setup_group_uploads(const platform::PathResolver& paths) {
  register_ogc(ogc_setup(paths));
  if (!core::find_object<platform::FileDialogs>()) core::register_object(platform::make_file_dialogs());
  install_viewer_fetch();
}

void emit_ogc_progress(const OgcState& state, const UploadRow& row) {
  // Calling an empty std::function would throw, so a state without the channel sends nothing.
  if (!state.shell().emit_main) return;
  state.shell().emit_main("ogc:progress", core::json::to_text(row));
}

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

}  // namespace ogc
