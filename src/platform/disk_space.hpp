#pragma once
// How much room the disk that holds a folder has left.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace platform {

// The folder itself when it exists, else the nearest existing folder above it.
inline std::filesystem::path nearest_existing(std::filesystem::path at) {
  std::error_code ec;
  while (!at.empty() && !std::filesystem::exists(at, ec) && at.has_parent_path() && at.parent_path() != at)
    at = at.parent_path();
  return at;
}

// The bytes an unprivileged program may still write on the file system of `folder` (the
// nearest existing folder above it when it does not exist yet), or none when the system
// cannot say.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder);

}  // namespace platform
