/*
 * Reads and rewrites the upload ledger as a whole file under one process-wide mutex. An add or
 * remove loads the entries, changes the list in memory, keeps a copy of the file first if some
 * entries did not read, and then replaces the file, or deletes it once the list is empty. The
 * OgcState methods at the end wrap these functions: they do nothing without a ledger directory and
 * log a failed change instead of returning it. The file facts gathered here also decide whether an
 * entry can be resumed.
 */
#include "ogc/ledger.hpp"

#include <mutex>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/saturating.hpp"
#include "ogc/registry.hpp"
#include "shell/log.hpp"

namespace ogc {

namespace {

// Created on first use, so it is ready even for a call made during static initialisation. It is
// not recursive: a function that takes it must not call another that does, which is why
// write_locked and keep_unreadable leave the locking to their callers.
std::mutex& ledger_mutex() {
  static std::mutex m;
  return m;
}

// With the ledger lock held.
std::expected<void, std::string> write_locked(const std::filesystem::path& dir, const std::vector<JobSpec>& entries) {
  const auto file = ledger_path(dir);
  std::error_code ec;
  if (entries.empty()) {
    // Removing a file that is not there sets no error, so clearing an absent ledger succeeds.
    std::filesystem::remove(file, ec);
    if (ec) return std::unexpected("could not delete " + file.string() + ": " + ec.message());
    return {};
  }
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("could not create " + dir.string() + ": " + ec.message());
  return core::write_file_atomic(file, core::json::to_text(entries, core::json::Layout::indented));
}

// Before a rewrite drops what could not be read, the file as it stood is kept beside it, once:
// a later incident never overwrites the first copy. Without a copy the rewrite does not happen.
std::expected<void, std::string> keep_unreadable(const std::filesystem::path& dir) {
  const auto copy = dir / kUnreadableLedgerCopy;
  std::error_code ec;
  // If this check itself fails it reads as "no copy". copy_file below, called without an overwrite
  // option, then refuses an existing target, so the first copy survives that case too.
  if (std::filesystem::exists(copy, ec)) {
    shell::log_line("ogc", "the upload ledger held entries that could not be read; they are dropped, and " +
                               std::string(kUnreadableLedgerCopy) + " keeps an earlier copy");
    return {};
  }
  std::filesystem::copy_file(ledger_path(dir), copy, ec);
  if (ec) return std::unexpected("could not keep a copy of the unreadable ledger: " + ec.message());
  shell::log_line("ogc", "the upload ledger held entries that could not be read; the file was kept as " +
                             std::string(kUnreadableLedgerCopy));
  return {};
}

}  // namespace

std::filesystem::path ledger_path(const std::filesystem::path& dir) { return dir / kLedgerFile; }

std::vector<JobSpec> ogc_ledger_load(const std::filesystem::path& dir) {
  std::lock_guard lock(ledger_mutex());
  auto read = read_ledger(ledger_path(dir));
  // What did not read is kept aside at the ledger's next change (keep_unreadable).
  if (read.lost)
    shell::log_once("ogc",
                    ledger_path(dir).string() + " held entries that do not read, which are left out: " + read.error);
  // A member of a local is not moved implicitly on return; without std::move the whole vector
  // would be copied.
  return std::move(read.entries);
}

std::expected<void, std::string> ogc_ledger_clear(const std::filesystem::path& dir) {
  std::lock_guard lock(ledger_mutex());
  return write_locked(dir, {});
}

std::expected<void, std::string> ogc_ledger_remove(const std::filesystem::path& dir, std::string_view file_id) {
  std::lock_guard lock(ledger_mutex());
  auto read = read_ledger(ledger_path(dir));
  auto removed = std::erase_if(read.entries, [file_id](const JobSpec& e) { return e.file_id == file_id; });
  // With no match the function ends before the copy and the rewrite, so entries that did not read
  // stay in the file untouched.
  if (removed == 0) return {};
  if (read.lost)
    if (auto kept = keep_unreadable(dir); !kept) return kept;
  // When the last readable entry was removed the list is empty here, and write_locked deletes the
  // file.
  return write_locked(dir, read.entries);
}

std::expected<void, std::string> ogc_ledger_add(const std::filesystem::path& dir, const JobSpec& spec) {
  std::lock_guard lock(ledger_mutex());
  auto read = read_ledger(ledger_path(dir));
  std::erase_if(read.entries, [&spec](const JobSpec& e) { return e.file_id == spec.file_id; });
  read.entries.push_back(spec);
  if (read.lost)
    if (auto kept = keep_unreadable(dir); !kept) return kept;
  return write_locked(dir, read.entries);
}

std::int64_t file_mtime_ms(std::filesystem::file_time_type time) {
  // The file clock may count from another epoch than Unix time, so the value is converted before
  // milliseconds are taken from it.
  auto sys = std::chrono::file_clock::to_sys(time);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
  // Truncated toward zero by the cast; anything before 1970 counts as 0.
  return ms < 0 ? 0 : ms;
}

// Each query uses the error_code form, so a file that vanishes between two of them gives none
// instead of an exception.
std::optional<FileFacts> regular_file_facts(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);  // links followed
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return FileFacts{static_cast<std::uint64_t>(size), file_mtime_ms(time)};
}

bool ledger_entry_resumable(const JobSpec& spec, std::int64_t now_ms) {
  // With expires_at at 1'000'000 the limit is 700'000: a now_ms of 699'999 goes on to the file
  // check, 700'000 does not.
  if (!(now_ms < core::sat_sub<std::int64_t>(spec.expires_at, 300'000))) return false;
  auto facts = regular_file_facts(spec.source.path);
  // The time is compared exactly, so the recorded value must come from the same truncation in
  // file_mtime_ms. A file rewritten with identical bytes but a new time no longer counts as
  // resumable.
  return facts && facts->size == spec.source.size && facts->mtime_ms == spec.source.mtime_ms;
}

// --- the registry's ledger -------------------------------------------------------------------

void OgcState::ledger_remove(std::string_view file_id) {
  if (!ledger_dir_) return;
  // The caller gets no sign of a failure; the entry then stays in the file and can be offered
  // again by a later load.
  if (auto r = ogc_ledger_remove(*ledger_dir_, file_id); !r)
    shell::log_line("ogc", "the upload ledger could not be updated: " + r.error());
}

void OgcState::ledger_add(const JobSpec& spec) {
  if (!ledger_dir_) return;
  if (auto r = ogc_ledger_add(*ledger_dir_, spec); !r)
    shell::log_line("ogc", "the upload ledger could not be written: " + r.error());
}

std::vector<JobSpec> OgcState::ledger_entries() const {
  if (!ledger_dir_) return {};
  return ogc_ledger_load(*ledger_dir_);
}

}  // namespace ogc
