#pragma once
// The V4L2 count behind platform::count_video_capture_devices, over any device folder.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace platform::linux_backend {

// The "video*" nodes of `dir` whose capabilities (the device's own when the driver reports
// them) include video capture. A missing folder counts 0; a node that vanishes while it is
// looked at, or that is no V4L2 device, is not counted; any other failure is its text.
std::expected<std::size_t, std::string> count_v4l2_capture_devices(const std::filesystem::path& dir);

}  // namespace platform::linux_backend
