#pragma once

// The student's choices ("settings.json", indented) and the small answers of the settings
// commands. The same `Settings` text, compact, answers `settings_get` and the setters and is
// the payload of "settings:changed".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace settings {

enum class Appearance { system, light, dark };

constexpr auto json_names(core::json::tag<Appearance>) {
  return core::json::names<Appearance>("system", "light", "dark");
}

struct Settings {
  Appearance appearance = Appearance::system;
  bool notifications = true;
  // svoUserId of each account that turned on news and offers.
  std::vector<std::string> promotional_accounts;
  friend bool operator==(const Settings&, const Settings&) = default;
};

constexpr auto json_fields(core::json::tag<Settings>) {
  using namespace core::json;
  return fields<Settings>("Settings", defaulted("appearance", &Settings::appearance),
                          defaulted("notifications", &Settings::notifications),
                          defaulted("promotionalAccounts", &Settings::promotional_accounts));
}

inline constexpr std::string_view kSettingsFile = "settings.json";

// The settings in the file; a missing file, or one that fails to read in any way, gives the
// defaults of every field (a half-readable file is not mixed with defaults). Never fails.
Settings load_settings(const std::filesystem::path& file);

// Writes the file whole, through a temporary file and a rename.
std::expected<void, std::string> save_settings(const std::filesystem::path& file, const Settings& settings);

// The answer of `settings_diagnostics`.
struct Diagnostics {
  std::string text;
  std::string log_path = "unknown";
  bool log_read = false;
};

constexpr auto json_fields(core::json::tag<Diagnostics>) {
  using namespace core::json;
  return fields<Diagnostics>("Diagnostics", required("text", &Diagnostics::text),
                             required("logPath", &Diagnostics::log_path), required("logRead", &Diagnostics::log_read));
}

// The answer of `settings_storage`.
struct StorageReport {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t finished_bytes = 0;
  std::uint64_t finished_count = 0;
  std::uint64_t unfinished_count = 0;
  std::uint64_t unfinished_bytes = 0;
  std::uint64_t other_bytes = 0;
  std::optional<std::uint64_t> free_bytes;  // none when the free space cannot be read
  std::uint64_t min_free_bytes = 0;
};

constexpr auto json_fields(core::json::tag<StorageReport>) {
  using namespace core::json;
  using R = StorageReport;
  return fields<R>("StorageReport", required("path", &R::path), required("bytes", &R::bytes),
                   required("finishedBytes", &R::finished_bytes), required("finishedCount", &R::finished_count),
                   required("unfinishedCount", &R::unfinished_count), required("unfinishedBytes", &R::unfinished_bytes),
                   required("otherBytes", &R::other_bytes), optional("freeBytes", &R::free_bytes),
                   required("minFreeBytes", &R::min_free_bytes));
}

// The answer of `settings_clear_finished`.
struct RemovedReport {
  std::uint64_t removed = 0;
  std::uint64_t bytes = 0;
};

constexpr auto json_fields(core::json::tag<RemovedReport>) {
  using namespace core::json;
  return fields<RemovedReport>("RemovedReport", required("removed", &RemovedReport::removed),
                               required("bytes", &RemovedReport::bytes));
}

// The answer of `settings_open`: always false, so the page shows its own Settings screen.
struct WindowAnswer {
  bool window = false;
};

constexpr auto json_fields(core::json::tag<WindowAnswer>) {
  using namespace core::json;
  return fields<WindowAnswer>("WindowAnswer", required("window", &WindowAnswer::window));
}

// What the permissions screen offers for one row.
enum class PermissionAction { request, open_settings, relaunch, none };

constexpr auto json_names(core::json::tag<PermissionAction>) {
  return core::json::names<PermissionAction>("request", "openSettings", "relaunch", "none");
}

}  // namespace settings
