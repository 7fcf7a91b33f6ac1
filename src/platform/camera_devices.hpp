#pragma once
// The cameras of the machine and the picture sizes each offers, as the system lists them.
//
// Windows asks the FFmpeg sidecar (its DirectShow device and option listings); Linux reads
// the V4L2 device nodes and needs no sidecar. Every call blocks: run it as a blocking job.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.hpp"
#include "platform/child_process.hpp"

namespace platform {

struct CameraDevice {
  std::string id;     // what the capture input opens (DirectShow alternative name, V4L2 node)
  std::string label;  // the friendly name
  friend bool operator==(const CameraDevice&, const CameraDevice&) = default;
};

struct CameraSize {
  double fps = 0;  // the highest rate offered at this size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CameraSize&, const CameraSize&) = default;
};

// Puts a started probe child in the group that ends with the client.
using JoinGroup = std::function<void(ChildProcess&)>;

// The video capture devices, in listing order, each id once. Never fails: what cannot be
// listed is left out. Windows runs `sidecar`; Linux does not use it.
std::vector<CameraDevice> list_camera_devices(const std::filesystem::path& sidecar);

// The sizes the camera `id` offers, or the failure text of the probe ("could not be started
// (…)", "did not answer within 3s and was killed", …). Windows runs `sidecar` for at most 3 s.
std::expected<std::vector<CameraSize>, std::string> list_camera_sizes(const std::filesystem::path& sidecar,
                                                                      const std::string& id,
                                                                      const JoinGroup& join_group);

// ---- Pure halves, built everywhere --------------------------------------------------------

// Adds a size; a size already listed keeps the larger of the two rates.
void add_camera_size(std::vector<CameraSize>& sizes, const CameraSize& size);

// The video devices of FFmpeg's DirectShow device listing ("-list_devices true -f dshow").
std::vector<CameraDevice> parse_dshow_devices(std::string_view listing);

// The sizes of FFmpeg's DirectShow option listing: the "max s=WxH fps=N" of every line.
std::vector<CameraSize> parse_dshow_sizes(std::string_view listing);

using core::utf8_lossy;

// Runs a short probe: standard input and output the null device, standard error read whole
// by a thread of its own while this thread waits at most `limit` (polled every 20 ms), then
// kills the child. The error output, or the failure text.
std::expected<std::string, std::string> run_bounded_probe(const std::filesystem::path& program,
                                                          const std::vector<std::string>& args,
                                                          const JoinGroup& join_group, std::chrono::milliseconds limit);

}  // namespace platform
