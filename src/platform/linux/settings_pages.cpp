/*
 * Maps a permission id to a fixed list of desktop entries and tries them in order through a
 * launcher. The launcher is passed in as an interface, so the walk over the list does not depend
 * on GIO; the GIO one looks an entry up afresh on each call.
 */
#include "platform/linux/settings_pages.hpp"

#include <array>
#include <string>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace platform::linux_backend {
namespace {

constexpr std::array<std::string_view, 3> kCameraEntries = {"gnome-camera-panel.desktop", "gnome-privacy-panel.desktop",
                                                            "org.gnome.Settings.desktop"};

class GioLauncher final : public SettingsLauncher {
 public:
  bool installed(std::string_view desktop_id) override {
    GDesktopAppInfo* info = find(desktop_id);
    if (!info) return false;
    // An entry can be found and still be marked Hidden, which the desktop entry rules treat as
    // deleted, so it counts as not installed.
    const bool hidden = g_desktop_app_info_get_is_hidden(info);
    g_object_unref(info);
    return !hidden;
  }

  bool launch(std::string_view desktop_id) override {
    GDesktopAppInfo* info = find(desktop_id);
    if (!info) return false;
    GError* error = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(info);
    return started;
  }

 private:
  // Gives the caller a reference to release, or null when no such entry can be loaded. The copy
  // supplies the terminating NUL that a string_view does not promise.
  static GDesktopAppInfo* find(std::string_view desktop_id) {
    const std::string id(desktop_id);
    return g_desktop_app_info_new(id.c_str());
  }
};

}  // namespace

std::span<const std::string_view> settings_entries(std::string_view id) {
  // The span points at a constant with static storage, so it stays valid after the return.
  if (id == "camera") return kCameraEntries;
  return {};
}

bool open_settings_page(std::string_view id, SettingsLauncher& launcher) {
  // An unknown id has an empty list, so the loop is skipped and the answer is false.
  for (std::string_view entry : settings_entries(id))
    if (launcher.installed(entry) && launcher.launch(entry)) return true;
  return false;
}

bool settings_page_installed(std::string_view id, SettingsLauncher& launcher) {
  for (std::string_view entry : settings_entries(id))
    if (launcher.installed(entry)) return true;
  return false;
}

SettingsLauncher& gio_settings_launcher() {
  static GioLauncher launcher;
  return launcher;
}

}  // namespace platform::linux_backend
