// The machine as Linux describes it: the processor's CPUID for a hypervisor (the firmware's
// tables in /sys where there is no CPUID), /proc for the processes and the display server,
// the environment and logind for a remote session, V4L2 for cameras that drivers fake.
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "platform/linux/environment_readers.hpp"

namespace platform {
namespace linux_backend {
namespace {

// None when the file cannot be opened or read to its end. A /proc entry of a process that ends
// meanwhile opens and then fails its read (ESRCH): that is a missing file too, never a throw
// (a stream's buffer throws out of a failed read), so that one process gone cannot fail a
// whole listing.
std::optional<std::string> read_whole(const std::filesystem::path& file) {
  auto opened = files::File::open(file, files::Mode::read);
  if (!opened) return std::nullopt;
  auto text = opened->read_rest();
  if (!text) return std::nullopt;
  return std::move(*text);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Whether any "flags" line of cpuinfo lists the word.
bool cpu_flag(std::string_view cpuinfo, std::string_view flag) {
  std::istringstream lines{std::string(cpuinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != "flags") continue;
    std::istringstream words(line.substr(colon + 1));
    std::string word;
    while (words >> word)
      if (word == flag) return true;
  }
  return false;
}

// A name fit for a quoted column: no quotes, no line breaks.
std::string column(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '"' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

std::string fixed_text(const unsigned char* bytes, std::size_t size) {
  const auto* begin = reinterpret_cast<const char*>(bytes);
  return std::string(begin, std::find(begin, begin + size, '\0'));
}

}  // namespace

std::optional<HypervisorReading> read_hypervisor_from(const std::filesystem::path& root) {
  auto cpuinfo = read_whole(root / "proc/cpuinfo");
  if (!cpuinfo) return std::nullopt;
  HypervisorReading reading;
  reading.present = cpu_flag(*cpuinfo, "hypervisor");
  if (!reading.present) return reading;
  const auto dmi = root / "sys/class/dmi/id";
  std::string vendor(trim(read_whole(dmi / "sys_vendor").value_or("")));
  std::string product(trim(read_whole(dmi / "product_name").value_or("")));
  reading.vendor = vendor.empty() || product.empty() ? vendor + product : vendor + " " + product;
  return reading;
}

std::string process_list_from(const std::filesystem::path& proc) {
  std::error_code ec;
  std::filesystem::directory_iterator it(proc, ec);
  if (ec) return {};
  std::string list;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
    // A process that ends while it is looked at leaves nothing to read: skip it.
    auto comm = read_whole(it->path() / "comm");
    if (!comm) continue;
    std::string name(trim(*comm));
    std::string program;
    if (auto cmdline = read_whole(it->path() / "cmdline")) {
      std::string_view first(cmdline->data(), std::min(cmdline->find('\0'), cmdline->size()));
      if (auto slash = first.rfind('/'); slash != std::string_view::npos) first.remove_prefix(slash + 1);
      program = std::string(trim(first));
    }
    if (program.empty()) program = name;
    list += "\"" + column(program) + "\",\"" + column(name) + "\"\n";
  }
  return list;
}

std::optional<V4l2Identity> query_v4l2(const std::filesystem::path& node) {
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  v4l2_capability cap{};
  int r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
  ::close(fd);
  if (r < 0) return std::nullopt;
  return V4l2Identity{fixed_text(cap.driver, sizeof cap.driver), fixed_text(cap.card, sizeof cap.card)};
}

bool is_loopback_driver(std::string_view driver) {
  // v4l2loopback names itself "v4l2 loopback"; akvcam is Webcamoid's virtual camera.
  return driver == "v4l2 loopback" || driver == "akvcam";
}

std::vector<std::string> loopback_camera_names(const std::filesystem::path& dev, const V4l2Query& query) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dev, ec);
  if (ec) return {};
  std::vector<std::filesystem::path> nodes;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with("video")) nodes.push_back(it->path());
  }
  std::ranges::sort(nodes);
  std::vector<std::string> names;
  for (const auto& node : nodes) {
    auto id = query(node);
    if (!id || !is_loopback_driver(id->driver)) continue;
    if (std::ranges::find(names, id->card) == names.end()) names.push_back(id->card);
  }
  return names;
}

std::optional<HypervisorReading> read_cpuid_hypervisor() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return std::nullopt;
  HypervisorReading reading;
  reading.present = (ecx >> 31) & 1u;
  if (!reading.present) return reading;
  // The hypervisor leaves lie above the processor's own maximum leaf, so __get_cpuid (which
  // checks that maximum) cannot reach them: ask directly.
  __cpuid(0x40000000u, eax, ebx, ecx, edx);
  for (unsigned word : {ebx, ecx, edx})
    for (int i = 0; i < 4; ++i) reading.vendor.push_back(static_cast<char>((word >> (8 * i)) & 0xffu));
  return reading;
#else
  return std::nullopt;
#endif
}

std::optional<std::string> display_number(std::string_view name) {
  auto colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = name.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || !std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return std::string(number);
}

std::optional<ProcessCommand> display_server_from(const std::filesystem::path& proc, std::string_view display) {
  const std::string wanted = ":" + std::string(display);
  std::error_code ec;
  std::filesystem::directory_iterator it(proc, ec);
  if (ec) return std::nullopt;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    auto cmdline = read_whole(it->path() / "cmdline");
    if (!cmdline || cmdline->empty()) continue;
    std::vector<std::string> words;
    for (std::size_t at = 0; at < cmdline->size();) {
      auto end = std::min(cmdline->find('\0', at), cmdline->size());
      words.emplace_back(cmdline->substr(at, end - at));
      at = end + 1;
    }
    // An X server names its display as an argument of its own: "Xvnc :1 -geometry …".
    if (std::ranges::find(words.begin() + 1, words.end(), wanted) == words.end()) continue;
    std::string program = words.front();
    if (auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
    if (!program.starts_with('X')) continue;  // Xorg, Xvnc, Xvfb, Xwayland …
    return ProcessCommand{std::move(program), std::vector<std::string>(words.begin() + 1, words.end())};
  }
  return std::nullopt;
}

RemoteSessionReading remote_session_from(const RemoteSignals& signals) {
  RemoteSessionReading reading{.measured = true};
  auto remote = [&](std::string how) {
    reading.remote = true;
    reading.how = std::move(how);
    return reading;
  };
  if (signals.ssh_connection && !signals.ssh_connection->empty())
    return remote("SSH_CONNECTION is set: this session is reached over SSH");
  if (signals.xrdp_environment) return remote("the session was started by xrdp, a remote desktop server");
  if (signals.display_server) {
    static constexpr std::string_view vnc_servers[] = {"Xvnc", "Xtigervnc", "Xtightvnc", "Xvnc4", "Xrealvnc"};
    for (auto vnc : vnc_servers)
      if (*signals.display_server == vnc)
        return remote("the display server is " + *signals.display_server + ", a VNC server");
    bool xrdp_config = std::ranges::any_of(signals.display_server_args,
                                           [](const std::string& a) { return a.find("xrdp") != std::string::npos; });
    if (xrdp_config) return remote("the display server was started by xrdp, a remote desktop server");
  }
  if (signals.logind_remote.value_or(false)) return remote("logind marks this login session as remote");
  return reading;
}

std::string session_type_from(const char* xdg_session_type) {
  if (xdg_session_type && *xdg_session_type) return xdg_session_type;
  return "unspecified";
}

}  // namespace linux_backend

std::optional<HypervisorReading> read_hypervisor() {
  if (auto cpuid = linux_backend::read_cpuid_hypervisor()) return cpuid;
  return linux_backend::read_hypervisor_from("/");
}

std::string process_list() { return linux_backend::process_list_from("/proc"); }

namespace {

// The Remote flag of the login session this process belongs to, from logind on the system
// bus; none when there is no system bus, no logind or no session (a test's private bus).
std::optional<bool> logind_session_remote() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<bool> remote;
  constexpr int kTimeoutMs = 1000;
  GVariant* session = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSessionByPID",
      g_variant_new("(u)", static_cast<guint32>(::getpid())), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs,
      nullptr, &error);
  if (session) {
    const gchar* path = nullptr;
    g_variant_get(session, "(&o)", &path);
    GVariant* value =
        g_dbus_connection_call_sync(bus, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.login1.Session", "Remote"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (value) {
      GVariant* inner = nullptr;
      g_variant_get(value, "(v)", &inner);
      if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) remote = g_variant_get_boolean(inner);
      if (inner) g_variant_unref(inner);
      g_variant_unref(value);
    }
    g_variant_unref(session);
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return remote;
}

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

RemoteSessionReading read_remote_session() {
  linux_backend::RemoteSignals signals;
  signals.ssh_connection = environment_value("SSH_CONNECTION");
  signals.xrdp_environment = environment_value("XRDP_SESSION") || environment_value("XRDP_SOCKET_PATH");
  if (auto display = environment_value("DISPLAY")) {
    if (auto number = linux_backend::display_number(*display)) {
      if (auto server = linux_backend::display_server_from("/proc", *number)) {
        signals.display_server = server->program;
        signals.display_server_args = server->args;
      }
    }
  }
  signals.logind_remote = logind_session_remote();
  return linux_backend::remote_session_from(signals);
}

std::string desktop_session_type() { return linux_backend::session_type_from(std::getenv("XDG_SESSION_TYPE")); }

std::vector<std::string> driver_virtual_camera_names() {
  return linux_backend::loopback_camera_names("/dev", linux_backend::query_v4l2);
}

std::optional<std::int64_t> file_creation_ms(const std::filesystem::path& file) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return std::int64_t(t.tv_sec) * 1000 + std::int64_t(t.tv_nsec / 1'000'000);
}

}  // namespace platform
