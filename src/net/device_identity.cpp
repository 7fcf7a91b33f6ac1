#include "net/device_identity.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"

namespace net {

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// Writes all bytes to a new file and flushes them to the disk; an error text on failure.
std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "could not create " + path.string() + ": " + os_error(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return "could not write " + path.string() + ": " + os_error(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return "could not flush " + path.string() + ": " + os_error(e);
  }
  if (::close(fd) != 0) return "could not close " + path.string() + ": " + os_error(errno);
  return std::nullopt;
}

}  // namespace

DeviceIdentity DeviceIdentity::fresh() { return DeviceIdentity{core::uuid_v4_string(), core::uuid_v4_string(), std::nullopt}; }

DeviceIdentity DeviceIdentity::load(const std::filesystem::path& data_dir) {
  if (auto text = core::read_file(data_dir / kDeviceFile)) {
    if (auto identity = core::json::from_text<DeviceIdentity>(*text)) return std::move(*identity);
  }
  DeviceIdentity identity = fresh();
  (void)identity.save(data_dir);
  return identity;
}

std::expected<void, ApiError> DeviceIdentity::save(const std::filesystem::path& data_dir) const {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(ApiError::storage("could not create " + data_dir.string() + ": " + ec.message()));

  std::string bytes = core::json::to_text(*this, core::json::Layout::indented);

  const auto temp = data_dir / kDeviceTempFile;
  std::filesystem::remove(temp, ec);  // a temporary left by a crash; a failure here shows below
  if (auto err = write_synced(temp, bytes)) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(ApiError::storage(*err));
  }
  std::filesystem::rename(temp, data_dir / kDeviceFile, ec);
  if (ec) {
    std::string text = "could not replace " + (data_dir / kDeviceFile).string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return std::unexpected(ApiError::storage(text));
  }
  return {};
}

}  // namespace net
