#pragma once

// A POSIX file descriptor owned for the length of a function, and the write loop every whole
// write needs (interrupted writes are retried, a write that takes nothing is an error).

#include <string_view>
#include <utility>

namespace core {

// Closes the descriptor on every way out unless it was closed on purpose.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  // 0, or the errno of a failed close(2); the descriptor is gone either way.
  int close();

 private:
  int fd_;
};

// Writes all of `bytes`: 0, or the errno of the write that failed (EIO when one took nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace core
