// Linux asks no permission for the camera or the screen and has no settings page for them.
#include "platform/permission_steps.hpp"

namespace platform {

void request_permission(std::string_view) {}

bool open_permission_settings(std::string_view) { return false; }

}  // namespace platform
