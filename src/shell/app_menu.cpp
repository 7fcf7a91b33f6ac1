/*
 * Describes the two menus as plain data, installs the application's one, and answers its events.
 * The ids "settings" and "about" tie the parts together: app_menu gives them to entries,
 * on_menu_event matches them, and the registered AppMenuItems lists them for set_menu_enabled. An
 * id changed in one place must change in all three.
 */
#include "shell/app_menu.hpp"

#include "core/registry.hpp"
#include "shell/log.hpp"
#include "shell/raise_main.hpp"

namespace shell {

using platform::MenuEntry;
using platform::StandardItem;

namespace {
// Shared by both menus, so an entry added here also appears in the exam window.
std::vector<MenuEntry> edit_entries() {
  return {MenuEntry::standard_item(StandardItem::Undo),
          MenuEntry::standard_item(StandardItem::Redo),
          MenuEntry::separator(),
          MenuEntry::standard_item(StandardItem::Cut),
          MenuEntry::standard_item(StandardItem::Copy),
          MenuEntry::standard_item(StandardItem::Paste),
          MenuEntry::standard_item(StandardItem::SelectAll)};
}
}  // namespace

std::vector<MenuEntry> app_menu(const config::AppConfig& config) {
  return {
      MenuEntry::submenu(
          "file", "File",
          {MenuEntry::own("settings", "Settings", "CmdOrCtrl+,"), MenuEntry::separator(),
           MenuEntry::standard_item(StandardItem::CloseWindow), MenuEntry::standard_item(StandardItem::Quit)}),
      MenuEntry::submenu("edit", "Edit", edit_entries()),
      MenuEntry::submenu("help", "Help", {MenuEntry::own("about", "About " + config.product_name)}),
  };
}

std::vector<MenuEntry> exam_menu() { return {MenuEntry::submenu("edit", "Edit", edit_entries())}; }

std::expected<void, std::string> build_app_menu(platform::Menus& menus, const config::AppConfig& config) {
  if (auto r = menus.install_app_menu(app_menu(config)); !r) return r;
  // Reached only once the install succeeded, so a failed one leaves nothing registered by this
  // call. The object keeps a plain pointer to menus, which must stay alive for as long as
  // set_menu_enabled can find it.
  core::register_object(std::make_shared<AppMenuItems>(AppMenuItems{&menus, {"help"}, {"about", "settings"}}));
  return {};
}

// An id that matches neither branch is ignored without a log line.
void on_menu_event(platform::Windows& windows, std::string_view id) {
  if (id == "about") {
    raise_main_for_menu(windows, "about",
                        {"menu", "About ignored: an exam window is open", "About ignored: there is no desk window",
                         "could not deliver About: "});
  } else if (id == "settings") {
    // Brings the desk forward on its settings screen.
    raise_main_for_menu(windows, "settings",
                        {"settings", "the menu's Settings item was ignored: an exam window is open",
                         "Settings ignored: there is no desk window", "could not deliver Settings: "});
  }
}

void set_menu_enabled(bool enabled) {
  auto items = core::find_object<AppMenuItems>();
  if (!items || !items->menus) return;
  // A failure is logged and the loop goes on, so one refused entry does not keep the others from
  // being switched.
  for (const auto& id : items->submenus)
    if (auto r = items->menus->set_submenu_enabled(id, enabled); !r)
      log_line("menu", "could not set a submenu's enabled state: " + r.error());
  for (const auto& id : items->items)
    if (auto r = items->menus->set_item_enabled(id, enabled); !r)
      log_line("menu", "could not set a menu item's enabled state: " + r.error());
}

}  // namespace shell
