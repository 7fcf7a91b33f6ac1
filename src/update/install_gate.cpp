#include "update/install_gate.hpp"

#include <chrono>
#include <system_error>

#include "core/atomic_file.hpp"
#include "record/manifest.hpp"
#include "settings/settings_window.hpp"

namespace update {
namespace {

namespace fs = std::filesystem;

// Old enough to be left to the launch sweep: the manifest's age in whole seconds is above the
// limit. A time that cannot be read, or lies ahead, is not old.
bool too_old(const fs::path& manifest) {
  std::error_code ec;
  auto written = fs::last_write_time(manifest, ec);
  if (ec) return false;
  auto age = std::chrono::duration_cast<std::chrono::seconds>(fs::file_time_type::clock::now() - written);
  return age.count() > kWaitingAgeLimitSec;
}

bool still_to_send(const fs::path& manifest) {
  auto text = core::read_file(manifest);
  if (!text) return true;
  auto m = core::json::from_text<record::Manifest>(*text);
  if (!m) return true;
  for (const auto& part : m->parts)
    if (!part.etag || !part.reported) return true;
  for (const auto& bundle : m->bundles)
    if (!bundle.uploaded && !bundle.lost) return true;
  return false;
}

}  // namespace

std::optional<std::string_view> InstallGate::reason() const {
  if (recording) return kRecordingRuns;
  if (exam_open) return kExamOpen;
  if (recordings_waiting) return kRecordingsWait;
  return std::nullopt;
}

bool recordings_waiting(const fs::path& data_dir) {
  for (const auto& stretch : settings::list_stretches(data_dir).unfinished) {
    const fs::path manifest = stretch / record::kManifestFile;
    if (too_old(manifest)) continue;
    if (still_to_send(manifest)) return true;
  }
  return false;
}

}  // namespace update
