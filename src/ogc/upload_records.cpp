#include "ogc/upload_records.hpp"

#include "core/atomic_file.hpp"

namespace ogc {

std::vector<JobSpec> load_ledger(const std::filesystem::path& file) {
  auto text = core::read_file(file);
  if (!text) return {};
  auto entries = core::json::from_text<std::vector<JobSpec>>(*text);
  if (!entries) return {};
  return std::move(*entries);
}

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
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace ogc
