#pragma once
// The application menu and its own entries (Settings, About), and the switch that kiosk
// mode uses to disable them while an exam is locked down.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "platform/menu.hpp"
#include "platform/windows.hpp"

namespace shell {

// The entries kiosk mode disables: the Help submenu and the About and Settings items.
struct AppMenuItems {
  platform::Menus* menus = nullptr;
  std::vector<std::string> submenus;
  std::vector<std::string> items;
};

// The application menu's description (File, Edit, Help).
std::vector<platform::MenuEntry> app_menu(const config::AppConfig& config);
// The exam window's menu: Edit only.
std::vector<platform::MenuEntry> exam_menu();

// Builds and installs the application menu and registers AppMenuItems.
std::expected<void, std::string> build_app_menu(platform::Menus& menus, const config::AppConfig& config);

// Every activated own entry arrives here by id.
void on_menu_event(platform::Windows& windows, std::string_view id);

// Enables or disables every entry of AppMenuItems; does nothing before it is registered.
void set_menu_enabled(bool enabled);

}  // namespace shell
