#pragma once
#include <string>

namespace platform {
// The desktop this runs on, as the pages name it: "windows", "macos" or "linux".
std::string host_platform();
// The operating system as the service client and the pages describe it.
std::string host_os_text();
}  // namespace platform
