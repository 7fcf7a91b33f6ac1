// Linux: an AppImage replaces its own file; a .deb or .rpm belongs to the system's package
// manager, and a plain folder to whoever put it there, so neither is installed from here.
#include "platform/updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/restart.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

std::string failed(std::string_view what) {
  return "the update could not be put in place (" + std::string(what) + ": " + std::strerror(errno) + ")";
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The new AppImage goes into a temporary file beside the running one, on the same file
// system, and is renamed over it only once it is whole on disk with the old file's mode: a
// crash or a full disk leaves the old AppImage as it was.
std::expected<void, std::string> replace_appimage(const fs::path& target, std::string_view package) {
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return std::unexpected(failed("the AppImage cannot be read"));
  if (!S_ISREG(old.st_mode))
    return std::unexpected(std::string("the update could not be put in place (the AppImage is not a file)"));
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(failed("no temporary file beside the AppImage"));
  auto give_up = [&](std::string_view what) {
    std::string why = failed(what);
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(why);
  };
  if (!write_all(fd, package)) return give_up("writing the new AppImage");
  if (::fchmod(fd, old.st_mode & 07777) != 0) return give_up("keeping the AppImage's mode");
  if (::fsync(fd) != 0) return give_up("flushing the new AppImage");
  if (::close(fd) != 0) {
    std::string why = failed("closing the new AppImage");
    ::unlink(temp.c_str());
    return std::unexpected(why);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string why = failed("renaming the new AppImage into place");
    ::unlink(temp.c_str());
    return std::unexpected(why);
  }
  // The rename itself is made durable with the folder.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::string_view update_target() { return "linux"; }

std::string_view update_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  return "unknown";
#endif
}

bool installs_itself(std::string_view package_kind) { return package_kind == "appimage"; }

bool runs_from_package(std::string_view package_kind) {
  return package_kind != "appimage" || linux_backend::running_appimage().has_value();
}

std::expected<void, std::string> install_package(const UpdateRelease&, std::string_view package, std::string_view,
                                                 std::string_view package_kind) {
  if (!installs_itself(package_kind))
    return std::unexpected(
        std::string("This copy of Corvantis cannot install updates itself. Updates come through your system's package "
                    "manager or software centre."));
  auto appimage = linux_backend::running_appimage();
  if (!appimage)
    return std::unexpected(std::string("the update could not be put in place (this is not running as an AppImage)"));
  return replace_appimage(*appimage, package);
}

}  // namespace platform
