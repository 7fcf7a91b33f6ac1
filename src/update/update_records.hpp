#pragma once
// The update's state as the task keeps it and as `update_status` tells the pages.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "platform/updater.hpp"

namespace update {

// The package download under way; the default while none runs.
struct DownloadProgress {
  std::optional<std::uint64_t> total_bytes;  // as the server announced it
  std::uint64_t downloaded_bytes = 0;
  bool downloading = false;
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// A downloaded update whose signature holds, kept in memory only: after a restart it is
// downloaded again.
struct HeldUpdate {
  platform::UpdateRelease release;
  std::string package;
};

enum class UpdateState { idle, unconfigured, downloading, ready };

constexpr auto json_names(core::json::tag<UpdateState>) {
  return core::json::names<UpdateState>("idle", "unconfigured", "downloading", "ready");
}

// The answer of `update_status`.
struct UpdateInfo {
  std::string current_version;
  UpdateState state = UpdateState::idle;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
  std::string package;
  bool can_install = false;
  bool closes_the_app = false;
  bool asks_for_permission = false;
  std::string package_note;
  std::optional<std::string> blocked;
};

constexpr auto json_fields(core::json::tag<UpdateInfo>) {
  using namespace core::json;
  using U = UpdateInfo;
  return fields<U>("UpdateInfo", required("currentVersion", &U::current_version), required("state", &U::state),
                   optional("version", &U::version), optional("notes", &U::notes),
                   required("downloadedBytes", &U::downloaded_bytes), optional("totalBytes", &U::total_bytes),
                   required("package", &U::package), required("canInstall", &U::can_install),
                   required("closesTheApp", &U::closes_the_app), required("asksForPermission", &U::asks_for_permission),
                   required("packageNote", &U::package_note), optional("blocked", &U::blocked));
}

}  // namespace update
