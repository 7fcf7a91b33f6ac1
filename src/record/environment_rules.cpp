// The rules of the environment check that need no system: names matched against the known
// products, the wording of a monitor and of a change, and what counts as a screenshot.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "net/web_text.hpp"
#include "record/environment.hpp"
#include "record/environment_names.hpp"

namespace record {
namespace {

struct HypervisorRow {
  std::string_view vendor;
  std::string_view name;
};

constexpr std::array<HypervisorRow, 10> kHypervisors{{
    {"VMwareVMware", "VMware"},
    {"KVMKVMKVM", "KVM"},
    {"Microsoft Hv", "Hyper-V"},
    {"VBoxVBoxVBox", "VirtualBox"},
    {"XenVMMXenVMM", "Xen"},
    {"prl hyperv", "Parallels"},
    {"TCGTCGTCGTCG", "QEMU"},
    {"bhyve bhyve", "bhyve"},
    {"ACRNACRNACRN", "ACRN"},
    {"QNXQVMBSQG", "QNX"},
}};

constexpr std::array<std::string_view, 9> kRemoteControl{"TeamViewer",    "AnyDesk",        "Chrome Remote Desktop",
                                                         "remoting_host", "screensharingd", "RustDesk",
                                                         "Splashtop",     "LogMeIn",        "CptHost"};

constexpr std::array<std::string_view, 9> kRecorderPrograms{
    "obs", "obs64", "obs32", "loom", "peek", "kazam", "vokoscreen", "vokoscreenng", "recordmydesktop"};

constexpr std::array<std::string_view, 14> kRecorderWords{"OBS Studio",
                                                          "obs-studio",
                                                          "QuickTime Player",
                                                          "ScreenFlow",
                                                          "Camtasia",
                                                          "Snagit",
                                                          "Bandicam",
                                                          "ShareX",
                                                          "GameBarPresenceWriter",
                                                          "XboxGameBar",
                                                          "simplescreenrecorder",
                                                          "wf-recorder",
                                                          "gpu-screen-recorder",
                                                          "screen-recorder"};

// Calls `each` with every line: split at line feeds, one carriage return before a line feed
// dropped.
template <typename F>
void for_each_line(std::string_view text, F&& each) {
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

void add_once(std::vector<std::string>& found, std::string_view name) {
  if (std::ranges::find(found, name) == found.end()) found.emplace_back(name);
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::ranges::find(items, item) != items.end();
}

// The program name of a process line: the first quoted column, or the whole line; then only
// what follows its last "/" or "\".
std::string_view program_name(std::string_view line) {
  if (line.starts_with('"')) {
    line.remove_prefix(1);
    line = line.substr(0, line.find('"'));
  }
  if (auto slash = line.find_last_of("/\\"); slash != std::string_view::npos) line.remove_prefix(slash + 1);
  return line;
}

// ASCII letters lower-cased, every other byte kept. For the ASCII suffixes and prefixes that
// screenshots are recognised by, this decides exactly as full Unicode lower-casing would:
// no non-ASCII character lower-cases to one of their letters.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD at HH.MM.SS" anywhere in the name.
bool holds_stamp(std::string_view name) {
  constexpr std::string_view shape = "dddd-dd-dd at dd.dd.dd";
  if (name.size() < shape.size()) return false;
  for (std::size_t at = 0; at + shape.size() <= name.size(); ++at) {
    bool match = true;
    for (std::size_t i = 0; i < shape.size() && match; ++i)
      match = shape[i] == 'd' ? is_digit(name[at + i]) : name[at + i] == shape[i];
    if (match) return true;
  }
  return false;
}

}  // namespace

std::string hypervisor_name(std::string_view vendor_bytes) {
  std::string decoded = net::utf8_lossy(vendor_bytes);
  std::string_view text = decoded;
  while (text.starts_with('\0')) text.remove_prefix(1);
  while (text.ends_with('\0')) text.remove_suffix(1);
  text = net::trim_unicode_space(text);
  const std::string folded = alnum_lower(text);
  for (const auto& row : kHypervisors)
    if (folded.find(alnum_lower(row.vendor)) != std::string::npos) return std::string(row.name);
  return text.empty() ? std::string("hypervisor") : std::string(text);
}

std::optional<std::string> detect_hypervisor(const platform::HypervisorReading& reading) {
  if (!reading.present) return std::nullopt;
  return hypervisor_name(reading.vendor);
}

std::vector<std::string> detect_remote_control(std::string_view process_text) {
  std::vector<std::string> found;
  for_each_line(process_text, [&](std::string_view line) {
    const std::string folded = alnum_lower(line);
    for (auto product : kRemoteControl)
      if (folded.find(alnum_lower(product)) != std::string::npos) add_once(found, product);
  });
  return found;
}

std::vector<std::string> detect_screen_recorders(std::string_view process_text) {
  std::vector<std::string> found;
  for_each_line(process_text, [&](std::string_view line) {
    const std::string name = alnum_lower(program_name(net::trim_unicode_space(line)));
    if (name.empty()) return;
    for (auto program : kRecorderPrograms) {
      const std::string folded = alnum_lower(program);
      if (name == folded || name == folded + "exe") add_once(found, program);
    }
    for (auto word : kRecorderWords)
      if (name.find(alnum_lower(word)) != std::string::npos) add_once(found, word);
  });
  return found;
}

std::string describe_display(const std::optional<std::string>& name, std::uint32_t width, std::uint32_t height,
                             std::int32_t x, std::int32_t y, double scale) {
  // {fmt} writes a double in its shortest exact form and leaves ".0" off a whole number.
  if (name && !name->empty()) return fmt::format("{} {}x{} @ ({},{}) x{}", *name, width, height, x, y, scale);
  return fmt::format("{}x{} @ ({},{}) x{}", width, height, x, y, scale);
}

void environment_appeared(const std::vector<std::string>& now, const std::vector<std::string>& before,
                          std::string_view label, std::vector<std::string>& out) {
  for (const auto& item : now)
    if (!contains(before, item)) out.push_back(fmt::format("{} appeared: {}", label, item));
  for (const auto& item : before)
    if (!contains(now, item)) out.push_back(fmt::format("{} went away: {}", label, item));
}

std::vector<std::string> describe_environment_change(const EnvironmentReport& now, const EnvironmentReport& before) {
  std::vector<std::string> out;
  if (now.displays != before.displays)
    out.push_back(fmt::format("displays went from {} to {}", before.displays, now.displays));
  environment_appeared(now.virtual_cameras, before.virtual_cameras, "a virtual camera", out);
  environment_appeared(now.remote_control, before.remote_control, "a remote-control product", out);
  environment_appeared(now.screen_capture_apps, before.screen_capture_apps, "a screen recorder", out);
  if (now.remote_session.remote != before.remote_session.remote) {
    if (now.remote_session.remote)
      out.push_back("this session became remote: " + now.remote_session.how.value_or("the platform said so"));
    else
      out.emplace_back("this session is no longer remote");
  }
  if (!now.vm && before.vm)
    out.push_back(fmt::format("the hypervisor {} is no longer reported", *before.vm));
  else if (now.vm && now.vm != before.vm)
    out.push_back(fmt::format("a hypervisor is now reported: {}", *now.vm));
  return out;
}

bool is_picture_file(std::string_view name, std::string_view prefix) {
  const std::string lowered = ascii_lower(name);
  constexpr std::array<std::string_view, 6> kinds{".png", ".jpg", ".jpeg", ".pdf", ".tiff", ".heic"};
  if (std::ranges::none_of(kinds, [&](std::string_view k) { return lowered.ends_with(k); })) return false;
  if (!prefix.empty() && lowered.starts_with(ascii_lower(prefix))) return true;
  return holds_stamp(name);
}

}  // namespace record
