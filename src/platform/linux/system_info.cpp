/*
 * Describes the device by its host name and system text, or by the system text alone when the name
 * is unavailable or blank.
 */
#include "platform/system_info.hpp"

#include <climits>
#include <string_view>

#include <unistd.h>

#include "platform/host.hpp"

namespace platform {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

std::string device_os_description() { return host_os_text(); }

std::string device_model() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name) == 0) {
    // A name cut to fit need not be terminated, so the last byte is set by hand.
    name[HOST_NAME_MAX] = '\0';
    std::string host(name);
    if (!blank(host)) return host + " - " + device_os_description();
  }
  return device_os_description() + " desktop";
}

}  // namespace platform
