#pragma once
// The look of the windows as the student chose it.
#include <optional>

#include "platform/windows.hpp"
#include "settings/settings_file.hpp"

namespace settings {

// "system" forces nothing (the window follows the desktop), "light" and "dark" their theme.
std::optional<platform::Theme> theme_of(Appearance appearance);

// Main thread. Gives every open window the appearance's theme; a window that refuses it is
// logged and the others still get theirs.
void apply_appearance(platform::Windows& windows, Appearance appearance);

// Main thread. Reads "settings.json" once and applies its appearance: the set-up step calls
// it before the first window event, and windows that want the stored look when they open.
void apply_stored_appearance(platform::Windows& windows);

}  // namespace settings
