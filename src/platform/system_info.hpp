#pragma once
// What the service client tells the services about this computer (headers x-device-model and
// x-os-version). Read from the system each time; the service client reads them once.
#include <string>

namespace platform {

// The operating system, e.g. "Linux (Debian GNU/Linux 12 (bookworm))", or "Linux" when the
// system does not say which.
std::string device_os_description();

// The computer's name, " - " and the operating-system description; the description followed
// by " desktop" when the computer has no name.
std::string device_model();

}  // namespace platform
