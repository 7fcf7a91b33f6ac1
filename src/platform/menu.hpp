#pragma once
// The native application menu: a description built by the shell, installed by the platform.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Entries the platform provides with its own texts and shortcuts.
enum class StandardItem { CloseWindow, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
  enum class Kind { Own, Standard, Separator, Submenu };
  Kind kind = Kind::Own;
  std::string id;           // own entries and submenus: how the program names them
  std::string text;         // own entries and submenus
  std::string accelerator;  // own entries, e.g. "CmdOrCtrl+,"; empty for none
  StandardItem standard = StandardItem::Quit;
  std::vector<MenuEntry> children;  // submenus

  static MenuEntry own(std::string id, std::string text, std::string accelerator = {}) {
    return {Kind::Own, std::move(id), std::move(text), std::move(accelerator), {}, {}};
  }
  static MenuEntry standard_item(StandardItem s) { return {Kind::Standard, {}, {}, {}, s, {}}; }
  static MenuEntry separator() { return {Kind::Separator, {}, {}, {}, {}, {}}; }
  static MenuEntry submenu(std::string id, std::string text, std::vector<MenuEntry> children) {
    return {Kind::Submenu, std::move(id), std::move(text), {}, {}, std::move(children)};
  }
};

class Menus {
 public:
  virtual ~Menus() = default;
  // Replaces the application-wide menu; windows without a menu of their own carry it.
  virtual std::expected<void, std::string> install_app_menu(const std::vector<MenuEntry>& menu) = 0;
  // Enables or disables an own entry or a submenu of the installed menu by its id.
  // Safe from any thread: the change itself is made on the main thread.
  virtual std::expected<void, std::string> set_item_enabled(std::string_view id, bool enabled) = 0;
  virtual std::expected<void, std::string> set_submenu_enabled(std::string_view id, bool enabled) = 0;
};

}  // namespace platform
