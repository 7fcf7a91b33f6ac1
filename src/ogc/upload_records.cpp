/*
 * Reads and writes the upload ledger, turns its entries into paused rows and takes a name's
 * extension. Reading goes from file text to a JSON array to one JobSpec at a time, and each
 * failure is noted in LedgerRead instead of stopping the caller. Saving replaces the whole file,
 * so a caller that saves only what was read drops the unreadable entries.
 */
#include "ogc/upload_records.hpp"

#include "core/atomic_file.hpp"

namespace ogc {

LedgerRead read_ledger(const std::filesystem::path& file) {
  LedgerRead read;
  std::error_code ec;
  // A missing ledger is simply empty, with `lost` still false.
  if (!std::filesystem::exists(file, ec)) return read;
  auto text = core::read_file(file);
  if (!text) {
    read.lost = true;
    read.error = text.error();
    return read;
  }
  auto value = core::json::parse(*text);
  if (!value || !value->is_array()) {
    read.lost = true;
    read.error = value ? std::string("not an array") : value.error().text();
    return read;
  }
  for (const auto& item : *value) {
    if (auto entry = core::json::from_value<JobSpec>(item)) {
      // Good entries after a bad one are still kept; only the first error is recorded.
      read.entries.push_back(std::move(*entry));
    } else if (!read.lost) {
      read.lost = true;
      read.error = entry.error().text();
    }
  }
  return read;
}

std::vector<JobSpec> load_ledger(const std::filesystem::path& file) { return read_ledger(file).entries; }

std::expected<void, std::string> save_ledger(const std::filesystem::path& file, const std::vector<JobSpec>& entries) {
  return core::write_file_atomic(file, core::json::to_text(entries, core::json::Layout::indented));
}

UploadRow UploadRow::from_ledger(const JobSpec& job, bool resumable) {
  UploadRow row;
  row.id = job.file_id;
  row.file_id = job.file_id;
  row.challenge_id = job.challenge_id;
  row.group_id = job.group_id;
  row.step_id = job.step_id;
  row.consent = job.consent;
  row.name = job.name;
  row.size = job.size;
  row.state = UploadState::paused;
  row.resumable = resumable;
  return row;
}

std::string file_extension(std::string_view name) {
  // "Essay.Final.PDF" gives ".pdf", while ".env" and "essay." give an empty string.
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace ogc
