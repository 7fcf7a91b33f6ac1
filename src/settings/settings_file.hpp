#pragma once

// The student's choices ("settings.json", indented, in the application data directory) and
// the small answers of the settings commands. The same `Settings` text, compact, answers
// `settings_get` and the setters and is the payload of "settings:changed".
//
// Nothing of the file is kept in memory: every reader reads it afresh, and the last save to
// reach the disk wins.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace platform {
class Windows;
}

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

  // The settings in the file. A missing file, or one that fails to read in any way, gives
  // the defaults of every field (a half-readable file is not mixed with defaults); a key
  // that is absent takes its own default. Never fails; a file that is there but does not
  // read is logged under "settings" with its name and the reader's error, once a run.
  static Settings read(const std::filesystem::path& file);
  // The settings of this computer: the defaults when there is no application data directory.
  static Settings load();
  // Replaces the file whole: missing folders are created, the bytes reach the disk in a
  // temporary file beside it, which is renamed over it. On failure the old file is as it
  // was and no temporary file is left; the error is a lower-case text.
  static std::expected<void, std::string> write(const std::filesystem::path& file, const Settings& settings);
  // Main thread. Writes the settings of this computer, gives every open window the
  // appearance and sends "settings:changed" with them to every window. Gives the saved
  // record, or a sentence for the student (nothing applied or sent then).
  static std::expected<Settings, std::string> save(platform::Windows& windows, const Settings& settings);
};

constexpr auto json_fields(core::json::tag<Settings>) {
  using namespace core::json;
  return fields<Settings>("Settings", defaulted("appearance", &Settings::appearance),
                          defaulted("notifications", &Settings::notifications),
                          defaulted("promotionalAccounts", &Settings::promotional_accounts));
}

inline constexpr std::string_view kSettingsFile = "settings.json";

inline constexpr std::string_view kNoPlaceToSave =
    "This computer would not let Corvantis find a place to save your settings.";
inline constexpr std::string_view kCouldNotSave = "This computer would not let Corvantis save your settings.";

// The application data directory, from the shell's path resolver, or "This computer has no
// application data directory: " and the resolver's error.
std::expected<std::filesystem::path, std::string> app_data_dir();

// "settings.json" in the application data directory; none when that cannot be found.
std::optional<std::filesystem::path> settings_path();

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

}  // namespace settings
