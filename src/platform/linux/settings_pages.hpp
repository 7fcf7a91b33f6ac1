#pragma once
// The desktop's own settings page for a permission. GNOME's Settings installs one desktop
// entry per panel, so a page is found and started as an installed entry through GIO: the
// program never builds a command line, and what the pages ask for only picks an entry from
// the fixed list below.
#include <span>
#include <string_view>

namespace platform::linux_backend {

// Finds and starts desktop entries by their desktop file id ("gnome-camera-panel.desktop").
class SettingsLauncher {
 public:
  virtual ~SettingsLauncher() = default;
  // Whether an entry with that id is installed and not hidden.
  virtual bool installed(std::string_view desktop_id) = 0;
  // Starts the entry; whether it started.
  virtual bool launch(std::string_view desktop_id) = 0;
};

// The entries that lead to the page of a permission, best first: for "camera" the Camera
// panel, then the Privacy panel it lives under in later GNOME releases, then Settings
// itself. None for any other id: no Linux desktop has a switch that lets a program record the
// screen, so there is no page that could help.
std::span<const std::string_view> settings_entries(std::string_view id);

// Starts the first installed entry for the id (one that fails to start gives way to the next)
// and answers whether one started. An id without entries asks the launcher nothing.
bool open_settings_page(std::string_view id, SettingsLauncher& launcher);

// Whether one of the id's entries is installed; asks the launcher nothing for an id without.
bool settings_page_installed(std::string_view id, SettingsLauncher& launcher);

// GIO's launcher: GDesktopAppInfo looked up by id, started with g_app_info_launch.
SettingsLauncher& gio_settings_launcher();

}  // namespace platform::linux_backend
