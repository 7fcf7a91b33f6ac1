// Cameras on Windows: FFmpeg's DirectShow listings, run with the sidecar. The device listing
// runs outside the child group; both listings are bounded, and the option listing joins it.
#include "platform/camera_devices.hpp"

namespace platform {

std::vector<CameraDevice> list_camera_devices(const std::filesystem::path& sidecar) {
  // A listing that hangs (a driver that never answers) is killed at the bound: no cameras.
  auto run = run_collected(sidecar, {"-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"},
                           std::chrono::seconds(10));
  if (!run || run->timed_out) return {};
  // FFmpeg writes the listing to standard error.
  return parse_dshow_devices(utf8_lossy(run->out) + utf8_lossy(run->err));
}

std::expected<std::vector<CameraSize>, std::string> list_camera_sizes(const std::filesystem::path& sidecar,
                                                                      const std::string& id,
                                                                      const JoinGroup& join_group) {
  auto text = run_bounded_probe(
      sidecar, {"-hide_banner", "-nostdin", "-list_options", "true", "-f", "dshow", "-i", "video=" + id}, join_group,
      std::chrono::seconds(3));
  if (!text) return std::unexpected(text.error());
  return parse_dshow_sizes(*text);
}

}  // namespace platform
