// Cameras on Linux: the V4L2 device nodes. Linux keeps no camera-consent setting, so the
// consent read answers unknown without running anything.
#include "platform/camera.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/video_devices.hpp"

namespace platform {
namespace linux_backend {
namespace {

// The node went away or never was a device: nothing to count.
bool absent(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }

}  // namespace

std::expected<std::size_t, std::string> count_v4l2_capture_devices(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(dir.string() + " could not be read: " + ec.message());
  }
  std::size_t count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(dir.string() + " could not be read: " + ec.message());
    const auto& path = it->path();
    if (!path.filename().string().starts_with("video")) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (absent(error)) continue;
      return std::unexpected(path.string() + " could not be opened: " + std::strerror(error));
    }
    v4l2_capability cap{};
    int r = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
    int error = errno;
    ::close(fd);
    if (r < 0) {
      // Not a V4L2 device (or gone): not a camera.
      if (absent(error) || error == ENOTTY || error == EINVAL) continue;
      return std::unexpected(path.string() + " could not be asked what it is: " + std::strerror(error));
    }
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (caps & V4L2_CAP_VIDEO_CAPTURE) ++count;
  }
  return count;
}

}  // namespace linux_backend

std::expected<std::size_t, std::string> count_video_capture_devices(const SidecarCheck&) {
  return linux_backend::count_v4l2_capture_devices("/dev");
}

ConsentValue reg_query_value(std::string_view) { return ConsentValue::unknown; }

}  // namespace platform
