#pragma once
// What the operating system says about the machine a recording runs on: the hypervisor under
// it, the running programs, a remote desktop session, the kind of desktop session, the
// cameras that a driver fakes, and when a file was created. The recording's environment
// check turns these readings into its report; the rules live there, the readings here.
//
// Every read blocks (files, devices, child processes): run them as blocking jobs, never on a
// runtime worker or the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the processor (or the firmware) says of a hypervisor.
struct HypervisorReading {
  bool present = false;  // a hypervisor runs under the system
  // The vendor's raw bytes, as the system hands them over (may hold NULs or invalid UTF-8).
  // The 12 bytes of CPUID leaf 0x40000000 on an x86 processor; elsewhere on Linux the
  // firmware's system vendor and product name, joined by a blank.
  std::string vendor;
};

// None when the question could not be asked at all.
// x86: CPUID leaf 1 (ECX bit 31) and leaf 0x40000000. Linux elsewhere: the "hypervisor" flag
// of /proc/cpuinfo, the vendor from /sys/class/dmi/id.
std::optional<HypervisorReading> read_hypervisor();

// The running programs as text, one line per process; empty when they could not be listed.
// Windows: "tasklist /fo csv /nh" (each line begins with the quoted image name).
// Linux: `"<program>","<comm>"` per process, the program being the file name of the
// process's first argument (or its comm when it has none).
std::string process_list();

struct RemoteSessionReading {
  bool measured = false;           // the system could be asked
  bool remote = false;             // it says the session is a remote desktop session
  std::optional<std::string> how;  // the system's own reason, when remote
};

// Windows: GetSystemMetrics(SM_REMOTESESSION). Linux: $SSH_CONNECTION, an xrdp session
// ($XRDP_SESSION, or an X server started by xrdp), a VNC X server serving $DISPLAY, or the
// login session's Remote flag in logind; always measured.
RemoteSessionReading read_remote_session();

// The kind of desktop session. Windows: "windows". Linux: $XDG_SESSION_TYPE ("x11",
// "wayland", "tty"), or "unspecified" when it is not set.
std::string desktop_session_type();

// The names of the cameras that a driver offers without any camera behind it, whatever they
// are called. Linux: the V4L2 nodes whose driver is a loopback driver (v4l2loopback, akvcam).
// Windows: none (virtual cameras are told by their names).
std::vector<std::string> driver_virtual_camera_names();

// When the file was created, in milliseconds since 1970-01-01 UTC (negative before it); none
// when the file cannot be looked at. Linux: the birth time, or the modification time on a
// file system that keeps no birth time.
std::optional<std::int64_t> file_creation_ms(const std::filesystem::path& file);

}  // namespace platform
