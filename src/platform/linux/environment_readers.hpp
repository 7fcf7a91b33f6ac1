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

// The signals Linux has of a remote session.
struct RemoteSignals {
  std::optional<std::string> ssh_connection;  // $SSH_CONNECTION
  bool xrdp_environment = false;              // $XRDP_SESSION or $XRDP_SOCKET_PATH set
  // The display server of this session's X display, by its program name and arguments
  // (from the process list), when it could be found.
  std::optional<std::string> display_server;
  std::vector<std::string> display_server_args;
  std::optional<bool> logind_remote;  // the login session's Remote flag, when logind answered
};

// Remote when any signal says so; the reason names the first that did. Always measured: the
// environment can always be read.
RemoteSessionReading remote_session_from(const RemoteSignals& signals);

// The program and arguments of the process under `proc` that serves X display number
// `display` (the server started with ":<display>" among its arguments), if any.
struct ProcessCommand {
  std::string program;  // the file name of its first argument
  std::vector<std::string> args;
};
std::optional<ProcessCommand> display_server_from(const std::filesystem::path& proc, std::string_view display);

// The display number of an X display name (":1", "localhost:10.0" -> "1", "10"); none
// for an empty or unreadable name.
std::optional<std::string> display_number(std::string_view display_name);

// The 12 vendor bytes of CPUID leaf 0x40000000 when leaf 1 reports a hypervisor (ECX bit
// 31); not present when it does not; none where there is no CPUID (not an x86 processor).
std::optional<HypervisorReading> read_cpuid_hypervisor();

// The session kind from the value of XDG_SESSION_TYPE (null when unset).
std::string session_type_from(const char* xdg_session_type);

}  // namespace platform::linux_backend
