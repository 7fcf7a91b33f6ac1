// The file primitives over POSIX descriptors.
#include "base/files.hpp"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform::files {

namespace {

// Reads errno at once, so it must run straight after the failing call, before anything that could
// overwrite it. The system category lets is_missing and is_taken compare the code with portable
// std::errc values.
std::error_code last_error() { return {errno, std::system_category()}; }

std::unexpected<std::error_code> failed() { return std::unexpected(last_error()); }

int flags_of(Mode mode) {
  switch (mode) {
    case Mode::read:
      return O_RDONLY;
    case Mode::create_new:
      // O_EXCL makes an existing file an EEXIST failure, which is_taken recognises, instead of
      // opening it.
      return O_WRONLY | O_CREAT | O_EXCL;
    case Mode::replace:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case Mode::append:
      // With O_APPEND the kernel moves to the end before each write.
      return O_WRONLY | O_CREAT | O_APPEND;
  }
  return O_RDONLY;
}

}  // namespace

Result<File> File::open(const std::filesystem::path& path, Mode mode, std::filesystem::perms created) {
  // The bits count only when the call creates the file, and the process umask may still clear some
  // of them.
  const auto bits = static_cast<mode_t>(created & std::filesystem::perms::mask);
  int fd;
  do {
    // A signal can interrupt the open, so EINTR tries again. O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    fd = ::open(path.c_str(), flags_of(mode) | O_CLOEXEC, bits);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  return File(fd);
}

Result<> File::write_all(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  // A write may take fewer bytes than offered: of 10 bytes, 4 may go first and the loop offers the
  // other 6. Empty input makes no call, and after a failure the bytes already taken stay in the
  // file.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed();
    }
    // No progress without an error would loop forever, so it is reported as EIO.
    if (n == 0) return std::unexpected(std::error_code(EIO, std::system_category()));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::size_t> File::read_some(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    // A short count is normal; 0 for a non-empty buffer means the end of the file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failed();
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer) {
  // A larger offset would turn negative in the cast to off_t and be refused, so it is answered as
  // the end of the file.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    // pread leaves the file position alone, so read_some carries on where it was.
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failed();
  }
}

Result<std::uint64_t> File::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return failed();
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

Result<FileId> File::id() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return failed();
  // An inode number is unique only within its device, so both are needed. Two hard links to one
  // file give the same id.
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

Result<> File::flush() {
  if (::fsync(static_cast<int>(handle_)) != 0) return failed();
  return {};
}

Result<> File::close() {
  // The handle is cleared before the close, since the system may give the same number to the next
  // file opened.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // The descriptor is released even when close reports a failure, so it is never retried.
  if (::close(fd) != 0) return failed();
  return {};
}

bool is_missing(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

bool is_taken(const std::error_code& ec) { return ec == std::errc::file_exists; }

Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // An existing target is replaced in one step, but both paths must be on the same file system.
  if (::rename(from.c_str(), to.c_str()) != 0) return failed();
  return {};
}

Result<> remove(const std::filesystem::path& file) {
  // A file that is already gone counts as removed.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failed();
  return {};
}

Result<std::uint64_t> file_size(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return failed();
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

Result<FileId> file_id(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return failed();
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::int64_t> modified_unix_ms(const std::filesystem::path& file) {
  struct stat st {};
  // Times before 1970 give no value. Otherwise 1,700,000,000 s and 250,999,999 ns become
  // 1,700,000,000,250, the fraction cut to whole milliseconds.
  if (::stat(file.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::int64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Makes new, renamed or removed entries of the folder durable, which syncing the file itself need
// not do. Failures are dropped, so callers cannot rely on it having worked.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// statvfs of the folder, counting the blocks open to unprivileged users.
std::optional<std::uint64_t> free_bytes(const std::filesystem::path& folder) {
  // Asking about the nearest existing folder gives an answer for one not yet created.
  const std::filesystem::path at = nearest_existing(folder);
  struct statvfs fs {};
  if (at.empty() || ::statvfs(at.c_str(), &fs) != 0) return std::nullopt;
  // f_bavail is counted in f_frsize units; f_bsize stands in when that is zero.
  const std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  const std::uint64_t blocks = fs.f_bavail;
  // Dividing first detects a product beyond 64 bits, which is answered as the largest value
  // instead of wrapping.
  if (block != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / block)
    return std::numeric_limits<std::uint64_t>::max();
  return blocks * block;
}

}  // namespace platform::files
