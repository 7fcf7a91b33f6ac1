/*
 * Ties a descriptor's close to its scope and repeats short writes until the bytes run out.
 */
#include "core/descriptor.hpp"

#include <cerrno>

#include <unistd.h>

namespace core {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::close() {
  // Set to -1 first, so the destructor does not close a number the system may have reused.
  int fd = std::exchange(fd_, -1);
  return ::close(fd) == 0 ? 0 : errno;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace core
