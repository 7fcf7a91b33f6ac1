/*
 * Reads and writes the settings file and spreads a saved change to the windows. Loading finds the
 * path and falls back to defaults on trouble, while saving reports trouble to its caller. A save
 * goes in a fixed order: path, file, themes, announcement.
 */
#include "settings/settings_file.hpp"

#include <cctype>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/registry.hpp"
#include "platform/paths.hpp"
#include "platform/windows.hpp"
#include "settings/appearance.hpp"
#include "shell/log.hpp"

namespace settings {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  auto dir = core::object<platform::PathResolver>().data_dir();
  if (!dir) return std::unexpected("This computer has no application data directory: " + dir.error());
  return std::move(*dir);
}

std::optional<std::filesystem::path> settings_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / kSettingsFile;
}

Settings Settings::read(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file gives the defaults without a log line. The check does not follow links, so a
  // link whose target is missing goes on to the read, fails there and is logged.
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::not_found) return {};
  auto text = core::read_file(file);
  if (!text) {
    shell::log_once("settings", file.string() + " could not be read, so the defaults apply: " + text.error());
    return {};
  }
  auto read = core::json::from_text<Settings>(*text);
  if (!read) {
    // The next save replaces it; until then every reader takes the defaults.
    shell::log_once("settings",
                    file.string() + " does not read as settings, so the defaults apply: " + read.error().text());
    return {};
  }
  return std::move(*read);
}

Settings Settings::load() {
  auto path = settings_path();
  return path ? read(*path) : Settings{};
}

std::expected<void, std::string> Settings::write(const std::filesystem::path& file, const Settings& settings) {
  std::error_code ec;
  // A bare file name has an empty parent, and then there is no folder to create.
  if (auto folder = file.parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::string why = ec.message();
      // The cast matters for bytes above 127: they are negative where char is signed, and tolower
      // is undefined for such values.
      if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
      return std::unexpected("could not create the folder " + folder.string() + ": " + why);
    }
  }
  // Older builds wrote through this one fixed name; a crash could leave it behind. The write
  // itself uses a name of its own, so two saves at once never share a temporary file.
  auto stale = file;
  // Only the last extension is replaced, so "settings.json" gives "settings.json.tmp".
  stale.replace_extension("json.tmp");
  // The result in ec is not looked at: a leftover that cannot be removed does not stop the save.
  std::filesystem::remove(stale, ec);
  return core::write_file_atomic(file, core::json::to_text(settings, core::json::Layout::indented));
}

std::expected<Settings, std::string> Settings::save(platform::Windows& windows, const Settings& settings) {
  auto path = settings_path();
  if (!path) return std::unexpected(std::string(kNoPlaceToSave));
  // The detailed reason goes to the log, and the caller gets the fixed sentence for the student.
  if (auto written = write(*path, settings); !written) {
    shell::log_line("settings", "could not be saved: " + written.error());
    return std::unexpected(std::string(kCouldNotSave));
  }
  // Comes after the write, so the windows never show a look that failed to reach the disk.
  apply_appearance(windows, settings.appearance);
  // The file is already written here, so a failed announcement is logged and the save still
  // succeeds.
  if (auto sent = windows.emit_text("settings:changed", core::json::to_text(settings)); !sent)
    shell::log_line("settings", "could not be announced: " + sent.error());
  return settings;
}

}  // namespace settings
