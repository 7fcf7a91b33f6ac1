// Linux asks no permission for the camera or the screen. Where the desktop has a settings
// page for the camera (GNOME's Settings), that page is opened; see settings_pages.hpp.
#include "platform/permission_steps.hpp"

#include "platform/linux/settings_pages.hpp"

namespace platform {

void request_permission(std::string_view) {}

bool open_permission_settings(std::string_view id) {
  return linux_backend::open_settings_page(id, linux_backend::gio_settings_launcher());
}

bool permission_settings_exist(std::string_view id) {
  return linux_backend::settings_page_installed(id, linux_backend::gio_settings_launcher());
}

}  // namespace platform
