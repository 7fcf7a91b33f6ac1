#pragma once
#include "platform/windows.hpp"

namespace settings {
// What the menu's Settings entry does: brings the desk forward on its settings screen.
void menu_settings_item(platform::Windows& windows);
}  // namespace settings
