#include "net/device_identity.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "platform/files.hpp"

namespace net {

namespace {

namespace files = platform::files;

// Writes all bytes to a new file and flushes them to the disk; an error text on failure.
std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  auto file = files::File::open(path, files::Mode::replace, files::kOwnerOnly);
  if (!file) return "could not create " + path.string() + ": " + file.error().message();
  if (auto written = file->write_all(bytes); !written) {
    return "could not write " + path.string() + ": " + written.error().message();
  }
  if (auto flushed = file->flush(); !flushed) {
    return "could not flush " + path.string() + ": " + flushed.error().message();
  }
  if (auto closed = file->close(); !closed) {
    return "could not close " + path.string() + ": " + closed.error().message();
  }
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
