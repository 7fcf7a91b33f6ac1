#pragma once

// The upload ledger "ogc-uploads.json": the uploads the service has created and that have not
// ended, so that a later start can offer them again. It holds no progress: which parts are
// stored is asked of the service on resume. Every read and every read-change-write runs under
// one process-wide lock; the file is always replaced whole, never written in place, and an
// empty ledger is no file at all.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ogc/upload_records.hpp"

namespace ogc {

std::filesystem::path ledger_path(const std::filesystem::path& dir);

// Every readable entry in file order; empty for a missing or unreadable file. An entry that
// cannot be read is skipped; the add or remove that would rewrite the file without it first
// keeps the file as "ogc-uploads.json.unreadable" (once), and does not rewrite without that copy.
std::vector<JobSpec> ogc_ledger_load(const std::filesystem::path& dir);
// Deletes the file.
std::expected<void, std::string> ogc_ledger_clear(const std::filesystem::path& dir);
// Drops every entry of that fileId; writes nothing when none was there.
std::expected<void, std::string> ogc_ledger_remove(const std::filesystem::path& dir, std::string_view file_id);
// Puts the entry at the end, in place of any entry with its fileId.
std::expected<void, std::string> ogc_ledger_add(const std::filesystem::path& dir, const JobSpec& spec);

// Whether an entry can be taken up again at `now_ms` (server-corrected Unix ms): its window is
// open for more than five minutes yet, and its file is still a regular file of the recorded
// length and modification time. Opens nothing.
bool ledger_entry_resumable(const JobSpec& spec, std::int64_t now_ms);

// A file's modification time as Unix ms, 0 before 1970.
std::int64_t file_mtime_ms(std::filesystem::file_time_type time);

// The metadata of a path with links followed: its length and modification time when it is a
// regular file, none otherwise (missing, a directory, unreadable).
struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
};
std::optional<FileFacts> regular_file_facts(const std::filesystem::path& path);

}  // namespace ogc
