#pragma once
// What the operating system says about cameras: how many video capture devices it offers,
// and (on Windows) whether its privacy settings let desktop programs use the camera.
//
// Both reads block (device queries, child processes): run them as blocking jobs
// (core::spawn_blocking), never on a runtime worker or the main thread.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// The capture subsystem's check of the FFmpeg program (`probe_sidecar`): the program's path,
// or the check's own failure text. Only systems that list devices through FFmpeg use it.
using SidecarCheck = std::function<std::expected<std::filesystem::path, std::string>()>;

// The number of video capture devices, or why they could not be counted.
// Linux: the V4L2 device nodes that can capture video (`probe_sidecar` is not used).
// Windows: the "(video)" lines of FFmpeg's DirectShow device listing, run with the program
// that `probe_sidecar` answers.
std::expected<std::size_t, std::string> count_video_capture_devices(const SidecarCheck& probe_sidecar);

// One read of a camera-consent setting of the system's privacy settings.
enum class ConsentValue { allow, deny, unknown };

// Windows: "reg query <key> /v Value"; unknown when the key or value is missing, the value is
// neither word, or "reg" could not run. Systems without such settings answer unknown.
ConsentValue reg_query_value(std::string_view key);

// The pure halves of the Windows reads, built everywhere so that they are tested everywhere.
//
// The number of lines of a device listing that end with "(video)" once trailing white space
// is trimmed; lines end at line feeds, a carriage return before one is dropped.
std::size_t count_video_lines(std::string_view listing);
// The first line of "reg query" output whose words are Value, REG_SZ and Allow or Deny
// (ASCII case ignored, any white space between them) decides; none gives unknown.
ConsentValue consent_from_reg_output(std::string_view output);

}  // namespace platform
