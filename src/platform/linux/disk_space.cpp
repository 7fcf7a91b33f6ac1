// Free space on Linux: statvfs of the folder, counting the blocks open to unprivileged users.
#include <sys/statvfs.h>

#include <limits>

#include "platform/disk_space.hpp"

namespace platform {

std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  const std::filesystem::path at = nearest_existing(folder);
  struct statvfs fs {};
  if (at.empty() || ::statvfs(at.c_str(), &fs) != 0) return std::nullopt;
  const std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t blocks = fs.f_bavail;
  if (block != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * block;
}

}  // namespace platform
