#pragma once

// This computer's identity towards the services, kept in "device.json" in the application
// data directory: a random device id sent with every API request, a second random value (the
// device signature for the exam pages) and the olympiad entered last. It has no tie to the
// student: it survives sign-in, sign-out and account changes, and is replaced only when the
// file cannot be read.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "net/api_error.hpp"

namespace net {

struct DeviceIdentity {
  std::string device_id;                     // a random version 4 UUID, lower case
  std::string signature;                     // another, independent one
  std::optional<std::string> last_olympiad;  // organization entered last, none until then

  // Reads "device.json" in `data_dir`; when it is missing or does not read as a device
  // identity, makes a new one and tries to save it (a failure to save is dropped: the new
  // identity serves this run). Never fails. A file that is there but cannot be read or does
  // not read is logged once under "net" with the reader's error; one that does not read is
  // first kept aside as "device.json.unreadable".
  static DeviceIdentity load(const std::filesystem::path& data_dir);

  // Writes "device.json" through "device.json.tmp" and a rename. Kind "storage" when the
  // folder, the temporary file or the rename fails ("device.json" is then unchanged).
  // Callers other than load() hold the device-identity lock for writing.
  std::expected<void, ApiError> save(const std::filesystem::path& data_dir) const;

  static DeviceIdentity fresh();

  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

constexpr auto json_fields(core::json::tag<DeviceIdentity>) {
  using namespace core::json;
  return fields<DeviceIdentity>("DeviceIdentity",                                   //
                                required("device_id", &DeviceIdentity::device_id),  //
                                required("signature", &DeviceIdentity::signature),  //
                                optional("last_olympiad", &DeviceIdentity::last_olympiad));
}

inline constexpr std::string_view kDeviceFile = "device.json";
inline constexpr std::string_view kDeviceTempFile = "device.json.tmp";
// A device.json that did not read, kept for a look (the newest one only).
inline constexpr std::string_view kDeviceUnreadableFile = "device.json.unreadable";

}  // namespace net
