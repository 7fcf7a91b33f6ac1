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

  // Reads "device.json" in `data_dir`. A file that is there but cannot be read or does not
  // read is logged once under "net" with the reader's error (one that does not read is first
  // kept aside as "device.json.unreadable") and the identity is taken from its copy
  // "device.json.copy" and saved again, so the services still know this computer and the
  // exams sat on it. Without a readable copy, or when "device.json" is missing, a new identity
  // is made and saved (a failure to save is dropped: the new identity serves this run). A copy
  // missing or not matching a readable file is written anew. Never fails.
  static DeviceIdentity load(const std::filesystem::path& data_dir);

  // Writes "device.json" through "device.json.tmp" and a rename, then its copy the same way.
  // Kind "storage" when the folder, the temporary file or the rename of "device.json" fails
  // ("device.json" is then unchanged); a copy that cannot be written is no failure.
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
// A second copy of the record, written after it at every save, from which a damaged
// device.json is put back.
inline constexpr std::string_view kDeviceCopyFile = "device.json.copy";

}  // namespace net
