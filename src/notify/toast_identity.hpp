#pragma once

// Windows shows a toast only when a Start-menu shortcut carries the AppUserModelID the toast
// was posted under, and drops it silently otherwise. The client never makes that shortcut;
// once per process, before its first toast, it looks for it and writes one line to the log
// saying which id the toasts carry and what it found, so a missing toast can be explained.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace notify {

// Reads one environment variable; none when it is unset.
using EnvRead = std::function<std::optional<std::string>(const char* name)>;

// The per-user Programs folder of the Start menu (under APPDATA), then the one for all users
// (under ProgramData), each only when its variable is set.
std::vector<std::filesystem::path> start_menu_folders(const EnvRead& env);

// The first file below `folder` whose lower-cased name is `lower_name`: the folder's own
// files first, in listing order, then each sub-folder in turn down to `depth` levels. An
// unreadable or missing folder finds nothing.
std::optional<std::filesystem::path> find_shortcut(const std::filesystem::path& folder, std::string_view lower_name,
                                                   int depth);

// Whether the program runs out of a build's output folder ("target/debug", "target/release",
// any case); false when its path is not known.
bool build_output_mark(const std::optional<std::filesystem::path>& program);

// The diagnostic line for the identifier and product name given.
std::string toast_identity_line(std::string_view identifier, std::string_view product, bool build_output,
                                const std::optional<std::filesystem::path>& found);

// Looks for the shortcut in the Start-menu folders and logs the line under "notify". Never
// fails; changes nothing.
void toast_identity_check(const config::AppConfig& config, const EnvRead& env,
                          const std::optional<std::filesystem::path>& program);

// Linux desktops name a notification's sender by the desktop entry it names (its
// "desktop-entry" hint, the configuration's desktop entry id): they look for "<id>.desktop" in
// the XDG application folders. These are $XDG_DATA_HOME/applications (else
// ~/.local/share/applications), then "applications" in each folder of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share), in that order; relative folders are ignored.
std::vector<std::filesystem::path> xdg_application_folders(const EnvRead& env);

// The desktop entry's file ("<entry_id>.desktop") in the first application folder that has it.
std::optional<std::filesystem::path> find_desktop_entry(const std::vector<std::filesystem::path>& folders,
                                                        std::string_view entry_id);

// Looks for the desktop entry and, only when it is missing, logs one line under "notify"
// saying so. Never fails; changes nothing.
void desktop_entry_check(const config::AppConfig& config, const EnvRead& env);

}  // namespace notify
