#include "net/device_identity.hpp"

#include <system_error>

#include "base/files.hpp"
#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "shell/log.hpp"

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

DeviceIdentity DeviceIdentity::fresh() {
  return DeviceIdentity{core::uuid_v4_string(), core::uuid_v4_string(), std::nullopt};
}

namespace {

// Writes `bytes` to `name` in `data_dir` through "device.json.tmp" and a rename, so the file
// holds the old record or the new one, never a part.
std::expected<void, ApiError> replace_synced(const std::filesystem::path& data_dir, std::string_view name,
                                             std::string_view bytes) {
  std::error_code ec;
  const auto temp = data_dir / kDeviceTempFile;
  std::filesystem::remove(temp, ec);  // a temporary left by a crash; a failure here shows below
  if (auto err = write_synced(temp, bytes)) {
    std::filesystem::remove(temp, ec);
    return std::unexpected(ApiError::storage(*err));
  }
  std::filesystem::rename(temp, data_dir / name, ec);
  if (ec) {
    std::string text = "could not replace " + (data_dir / name).string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return std::unexpected(ApiError::storage(text));
  }
  return {};
}

std::optional<DeviceIdentity> read_copy(const std::filesystem::path& data_dir) {
  auto text = core::read_file(data_dir / kDeviceCopyFile);
  if (!text) return std::nullopt;
  auto identity = core::json::from_text<DeviceIdentity>(*text);
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

}  // namespace

DeviceIdentity DeviceIdentity::load(const std::filesystem::path& data_dir) {
  const auto file = data_dir / kDeviceFile;
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
    // Replacing the file gives this computer a new identity towards the services (an exam
    // opened here then counts as opened somewhere else), so it is never done silently: the log
    // names the file and why, and a damaged file is kept aside for whoever looks into it (one
    // copy, the latest). The copy beside it holds the same ids and puts them back.
    auto text = core::read_file(file);
    std::string why;
    if (!text) {
      why = file.string() + " could not be read (" + text.error() + ")";
    } else if (auto identity = core::json::from_text<DeviceIdentity>(*text)) {
      auto copy = read_copy(data_dir);
      if (!copy || copy->device_id != identity->device_id || copy->signature != identity->signature)
        (void)replace_synced(data_dir, kDeviceCopyFile, core::json::to_text(*identity, core::json::Layout::indented));
      return std::move(*identity);
    } else {
      const auto aside = data_dir / kDeviceUnreadableFile;
      std::filesystem::rename(file, aside, ec);
      const std::string kept = ec ? "it could not be kept aside (" + ec.message() + ")" : "kept as " + aside.string();
      why = file.string() + " does not read as a device identity (" + identity.error().text() + "); " + kept;
    }
    if (auto copy = read_copy(data_dir)) {
      shell::log_line("net",
                      why + ", and the identity is taken from its copy " + (data_dir / kDeviceCopyFile).string());
      (void)copy->save(data_dir);
      return std::move(*copy);
    }
    shell::log_line("net", why + ", and with no readable copy a new device identity is made");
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
  if (auto saved = replace_synced(data_dir, kDeviceFile, bytes); !saved) return saved;
  // The copy only has to hold the ids, which never change: a copy that could not be written
  // still holds them from an earlier save, or is made at the next start.
  (void)replace_synced(data_dir, kDeviceCopyFile, bytes);
  return {};
}

}  // namespace net
