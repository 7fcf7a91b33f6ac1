// The machine as Linux describes it: /proc for the processor and the processes, the
// firmware's tables in /sys for the hypervisor's vendor, V4L2 for cameras that drivers fake.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "platform/linux/environment_readers.hpp"

namespace platform {
namespace linux_backend {
namespace {

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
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

std::string session_type_from(const char* xdg_session_type) {
  if (xdg_session_type && *xdg_session_type) return xdg_session_type;
  return "unspecified";
}

}  // namespace linux_backend

std::optional<HypervisorReading> read_hypervisor() { return linux_backend::read_hypervisor_from("/"); }

std::string process_list() { return linux_backend::process_list_from("/proc"); }

// Linux keeps no notion of a remote desktop session that a program could ask about.
RemoteSessionReading read_remote_session() { return {}; }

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
