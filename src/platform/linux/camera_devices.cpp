// Cameras on Linux: the V4L2 device nodes, their capture formats, frame sizes and frame
// intervals. The FFmpeg sidecar is not asked.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/linux/v4l2_cameras.hpp"

namespace platform {
namespace linux_backend {
namespace {

// Repeats the request while a signal interrupts it, so callers see only real results, with errno
// still set by the last attempt.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ::ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

// Closes the descriptor on scope exit, which covers the early continue and return paths of the
// functions below.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The driver's text sits in a fixed array; strnlen keeps the read inside it even when no
// terminating zero is present.
std::string fixed_text(const __u8* bytes, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(bytes);
  return std::string(p, strnlen(p, size));
}

// The number after "video", or none for another name.
std::optional<unsigned long> node_number(const std::string& name) {
  // A bare "video" has no number to sort by; "video10" gives 10, while "video1a" is rejected at
  // the letter.
  if (!name.starts_with("video") || name.size() == 5) return std::nullopt;
  unsigned long n = 0;
  for (char c : name.substr(5)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + unsigned(c - '0');
  }
  return n;
}

// An interval is seconds per frame, so the rate is its inverse: 1/30 gives 30 and 1001/30000 about
// 29.97. A zero on either side gives 0, which v4l2_sizes treats as no usable rate.
double rate_of(const v4l2_fract& interval) {
  if (interval.numerator == 0 || interval.denominator == 0) return 0;
  return double(interval.denominator) / double(interval.numerator);
}

// The highest rate offered for one format and size; 0 when the driver names none.
double best_rate(int fd, std::uint32_t format, std::uint32_t width, std::uint32_t height) {
  double best = 0;
  for (std::uint32_t i = 0;; ++i) {
    v4l2_frmivalenum iv{};
    iv.index = i;
    iv.pixel_format = format;
    iv.width = width;
    iv.height = height;
    // Running past the last index fails too, so this is the normal way out; a failure at index 0
    // leaves the rate at 0.
    if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      best = std::max(best, rate_of(iv.discrete));
    } else {
      // Stepwise or continuous: the shortest interval is the highest rate.
      best = std::max(best, rate_of(iv.stepwise.min));
      break;
    }
  }
  return best;
}

}  // namespace

// Gathers and sorts the numbered nodes first, then opens each in turn. A node that cannot be
// opened or queried is skipped, and an unreadable directory gives an empty list.
std::vector<CameraDevice> v4l2_cameras(const std::filesystem::path& dev) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dev, ec);
  if (ec) return {};
  std::vector<std::pair<unsigned long, std::filesystem::path>> nodes;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto n = node_number(it->path().filename().string())) nodes.emplace_back(*n, it->path());
  }
  // Directory order is unspecified; sorting by number puts video2 before video10, which sorting by
  // name would not.
  std::ranges::sort(nodes);
  std::vector<CameraDevice> cameras;
  for (const auto& [number, node] : nodes) {
    Fd f{::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) continue;
    v4l2_capability cap{};
    if (xioctl(f.fd, VIDIOC_QUERYCAP, &cap) < 0) continue;
    // One device can own several nodes: capabilities describes the whole device, device_caps just
    // this node. Preferring the latter keeps out a webcam's metadata node.
    std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) continue;
    auto label = fixed_text(cap.card, sizeof cap.card);
    if (label.empty()) label = node.filename().string();
    // The node path serves as the id, which list_camera_sizes later opens again.
    cameras.push_back({node.string(), label});
  }
  return cameras;
}

std::expected<std::vector<CameraSize>, std::string> v4l2_sizes(const std::filesystem::path& node) {
  Fd f{::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) return std::unexpected(std::string("could not be opened (") + std::strerror(errno) + ")");
  std::vector<CameraSize> sizes;
  for (std::uint32_t fi = 0;; ++fi) {
    v4l2_fmtdesc desc{};
    desc.index = fi;
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(f.fd, VIDIOC_ENUM_FMT, &desc) < 0) {
      // EINVAL at index 0 means no formats, giving an empty list rather than an error. A failure
      // at a later index ends the listing and keeps the sizes found.
      if (fi == 0 && errno != EINVAL)
        return std::unexpected(std::string("could not list its formats (") + std::strerror(errno) + ")");
      break;
    }
    for (std::uint32_t si = 0;; ++si) {
      v4l2_frmsizeenum fs{};
      fs.index = si;
      fs.pixel_format = desc.pixelformat;
      if (xioctl(f.fd, VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
      std::uint32_t w = 0, h = 0;
      bool last = false;
      if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        w = fs.discrete.width;
        h = fs.discrete.height;
      } else {
        // A range: its largest size, as the DirectShow listing's "max s=" gives it.
        w = fs.stepwise.max_width;
        h = fs.stepwise.max_height;
        // A range is described once, at index 0, so asking for further indexes would add nothing.
        last = true;
      }
      double fps = best_rate(f.fd, desc.pixelformat, w, h);
      // A size without a known rate is left out.
      if (w > 0 && h > 0 && fps > 0) add_camera_size(sizes, {fps, w, h});
      if (last) break;
    }
  }
  return sizes;
}

}  // namespace linux_backend

std::vector<CameraDevice> list_camera_devices(const std::filesystem::path&) {
  return linux_backend::v4l2_cameras("/dev");
}

std::expected<std::vector<CameraSize>, std::string> list_camera_sizes(const std::filesystem::path&,
                                                                      const std::string& id, const JoinGroup&) {
  return linux_backend::v4l2_sizes(id);
}

}  // namespace platform
