/*
 * Passes the menu's Settings entry to the shared routine that raises the main window, with the
 * target and message texts for this entry.
 */
#include "settings/menu_item.hpp"

#include "shell/raise_main.hpp"

namespace settings {
void menu_settings_item(platform::Windows& windows) {
  shell::raise_main_for_menu(windows, "settings",
                             {"settings", "the menu's Settings item was ignored: an exam window is open",
                              "Settings ignored: there is no desk window",
                              "could not deliver Settings: "});
}
}  // namespace settings
