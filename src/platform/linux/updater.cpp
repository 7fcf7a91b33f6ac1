// Linux: this build is not installed by a package format the program can update itself in
// (its package kind reads as unmanaged), so installing is not applicable here.
#include "platform/updater.hpp"

namespace platform {

std::string_view update_target() { return "linux"; }

std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

std::expected<void, std::string> install_package(const UpdateRelease&, std::string_view, std::string_view) {
  return std::unexpected(std::string(
      "Corvantis cannot install updates on this computer. Update it the same way you installed it."));
}

}  // namespace platform
