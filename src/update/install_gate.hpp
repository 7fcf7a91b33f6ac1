#pragma once
// Whether an install has to wait, and why: a recording runs, an exam window is open, or
// recordings of earlier sessions still wait on disk to be sent.
#include <filesystem>
#include <optional>
#include <string_view>

#include "permissions/permission_commands.hpp"

namespace update {

inline constexpr std::string_view kRecordingRuns = permissions::kRecordingStillSending;
inline constexpr std::string_view kExamOpen =
    "Close your exam window first. Corvantis will not update itself while an exam is open.";
inline constexpr std::string_view kRecordingsWait =
    "An exam recording from an earlier session is still waiting to be sent. Stay signed in until it has "
    "finished, then update.";

struct InstallGate {
  bool recording = false;
  bool exam_open = false;
  bool recordings_waiting = false;
  // The text of the first reason that holds, in the order above.
  std::optional<std::string_view> reason() const;
};

// Manifests this old or older (in whole seconds) no longer hold an install back.
inline constexpr long long kWaitingAgeLimitSec = 1'209'599;

// Blocking: whether a stretch of the recording store under the data directory still waits to
// be sent: one whose manifest is younger than 14 days and cannot be read, or lists a part
// without an ETag or not reported, or a frame bundle neither uploaded nor lost.
bool recordings_waiting(const std::filesystem::path& data_dir);

}  // namespace update
