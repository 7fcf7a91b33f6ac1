#pragma once
// The system's part of an update: the feed's names of this system and processor, and handing
// a checked package to the system's installer. Asking the feed, the download and the
// signature check are the update feature's own (update/feed.hpp).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// One update the feed offers: what its download and its install need.
struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
  friend bool operator==(const UpdateRelease&, const UpdateRelease&) = default;
};

// The feed's names of this system and processor: "linux" or "windows"; "x86_64", "aarch64"...
std::string_view update_target();
std::string_view update_arch();

// Whether this system's install can put a package of that kind (the kind's wire name: "msi",
// "appimage", ...) in place by itself.
bool installs_itself(std::string_view package_kind);

// Whether this process runs from what an install of that kind puts in place: for "appimage",
// an AppImage file (one started by hand from its unpacked folder has none to replace); every
// other kind, yes.
bool runs_from_package(std::string_view package_kind);

// Blocking: installs a checked package of that kind in the install mode of the configuration.
// On Windows the installer starts and this process ends with exit code 0; elsewhere the
// install returns.
std::expected<void, std::string> install_package(const UpdateRelease& release, std::string_view package,
                                                 std::string_view install_mode, std::string_view package_kind);

}  // namespace platform
