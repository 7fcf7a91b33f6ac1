#pragma once
// The commands of the settings file: `settings_get`, `settings_set_appearance` and
// `settings_set_notifications`. All three run at once on the main thread.
#include <expected>
#include <string>
#include <vector>

#include "platform/windows.hpp"
#include "settings/settings_file.hpp"
#include "shell/bridge.hpp"

namespace settings {

// The settings as the file has them now; writes nothing and touches no window.
Settings settings_get();

// Refused while an exam window is open; otherwise the file's settings with the one field
// replaced, saved (a field set to the value it has is saved all the same).
std::expected<Settings, std::string> settings_set_appearance(platform::Windows& windows, Appearance appearance);
std::expected<Settings, std::string> settings_set_notifications(platform::Windows& windows, bool enabled);

// Their rows of the command table.
std::vector<shell::CommandRow> settings_commands(platform::Windows& windows);

}  // namespace settings
