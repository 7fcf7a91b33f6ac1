/*
 * Turns the stored choice into a window theme and hands it to each open window. Loading at
 * start-up and saving a change end in the same loop, so both treat a refusing window alike.
 */
#include "settings/appearance.hpp"

#include "shell/log.hpp"

namespace settings {

std::optional<platform::Theme> theme_of(Appearance appearance) {
  switch (appearance) {
    case Appearance::light:
      return platform::Theme::light;
    case Appearance::dark:
      return platform::Theme::dark;
    case Appearance::system:
      // Falls out to the empty optional, which set_theme receives as it is.
      break;
  }
  return std::nullopt;
}

void apply_appearance(platform::Windows& windows, Appearance appearance) {
  auto theme = theme_of(appearance);
  for (const auto& label : windows.labels())
    if (auto r = windows.set_theme(label, theme); !r)
      shell::log_line("settings", "could not set the theme on the " + label + " window: " + r.error());
}

void apply_stored_appearance(platform::Windows& windows) { apply_appearance(windows, Settings::load().appearance); }

}  // namespace settings
