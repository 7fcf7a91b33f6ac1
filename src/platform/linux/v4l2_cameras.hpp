#pragma once
// The V4L2 camera listing behind platform/camera_devices.hpp, over any device folder.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/camera_devices.hpp"

namespace platform::linux_backend {

// The "video<N>" nodes of `dev` that capture video, in node-number order: the node's path as
// the id and the driver's card name (the node's name when empty) as the label. Nodes that
// cannot be opened or are no V4L2 device are left out; a missing folder lists nothing.
std::vector<CameraDevice> v4l2_cameras(const std::filesystem::path& dev);

// The sizes a V4L2 node offers over all its capture formats, each with its highest rate.
std::expected<std::vector<CameraSize>, std::string> v4l2_sizes(const std::filesystem::path& node);

}  // namespace platform::linux_backend
