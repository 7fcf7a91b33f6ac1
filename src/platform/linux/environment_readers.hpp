#pragma once
// The Linux readings behind platform/environment.hpp, over any root, so that they can be
// read from a made-up /proc, /sys or /dev.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace platform::linux_backend {

// <root>/proc/cpuinfo's "hypervisor" flag and <root>/sys/class/dmi/id's sys_vendor and
// product_name; none when cpuinfo cannot be read.
std::optional<HypervisorReading> read_hypervisor_from(const std::filesystem::path& root);

// One line `"<program>","<comm>"` per numbered folder of `proc`; "" when it cannot be listed.
std::string process_list_from(const std::filesystem::path& proc);

// What a V4L2 node says of itself (VIDIOC_QUERYCAP).
struct V4l2Identity {
  std::string driver;
  std::string card;
};
using V4l2Query = std::function<std::optional<V4l2Identity>(const std::filesystem::path& node)>;

std::optional<V4l2Identity> query_v4l2(const std::filesystem::path& node);

// Drivers that offer a camera with nothing behind it.
bool is_loopback_driver(std::string_view driver);

// The card names of the "video*" nodes of `dev` whose driver is a loopback driver, in name
// order, each once.
std::vector<std::string> loopback_camera_names(const std::filesystem::path& dev, const V4l2Query& query);

// The session kind from the value of XDG_SESSION_TYPE (null when unset).
std::string session_type_from(const char* xdg_session_type);

}  // namespace platform::linux_backend
