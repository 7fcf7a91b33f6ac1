#pragma once
// The system's own steps for a permission the permissions screen offers ("camera",
// "screen"): asking for it, and opening the system page where it is switched on. Both block;
// run them as blocking jobs.
//
// Neither Linux nor Windows asks. Windows opens no page; Linux opens the desktop's camera
// page where its settings program has one.
#include <string_view>

namespace platform {

// Asks the system for the permission; returns once the system has answered.
void request_permission(std::string_view id);

// Opens the system's settings page for the permission; answers whether one was opened.
bool open_permission_settings(std::string_view id);

// Whether the system has a settings page for the permission that the step above could open.
bool permission_settings_exist(std::string_view id);

}  // namespace platform
