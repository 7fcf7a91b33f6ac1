#pragma once
// The monitors the window system offers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Monitor {
  std::optional<std::string> name;  // the system's name for it (e.g. its connector), if any
  std::uint32_t width = 0;          // in device pixels
  std::uint32_t height = 0;
  std::int32_t x = 0;  // position on the desktop, may be negative
  std::int32_t y = 0;
  double scale = 1;
};

// The monitors in the order the window system lists them, or none when it cannot answer.
// Blocks: the question is answered on the main thread (Linux: GDK) and waited for at most a
// few seconds, so call it from a blocking job, never from the main thread itself.
std::optional<std::vector<Monitor>> list_monitors();

}  // namespace platform
