#include "exam/local_files.hpp"

#include <array>
#include <cerrno>
#include <functional>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/descriptor.hpp"
#include "core/json/reasons.hpp"

namespace exam::files {

namespace fs = std::filesystem;

namespace {

using core::Descriptor;
using core::write_all;

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error_text(code)); }

// The length of the UTF-8 sequence that starts `s`, or 0 when it is not a valid one.
std::size_t sequence_length(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && at(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The last step of a replacing write, once the temporary is on the disk: the rename, and the
// folder flushed so that the rename survives a power cut too.
std::expected<void, std::string> rename_into_place(const fs::path& temporary, const fs::path& target) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failure(errno);
  core::sync_folder(target.parent_path());
  return {};
}

}  // namespace

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

std::string quoted(std::string_view text) { return core::json::quoted(text); }

bool is_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t n = sequence_length(bytes);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::expected<std::optional<std::string>, std::string> read_text(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return failure(errno);
  }
  Descriptor in(fd);
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_utf8(text)) return std::unexpected(std::string(kNotUtf8));
  return std::optional<std::string>{std::move(text)};
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure(ec.value());
  return {};
}

std::expected<void, std::string> replace_through(const fs::path& target, const fs::path& temporary,
                                                 std::string_view bytes) {
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  Descriptor out(fd);
  if (int err = write_all(out.get(), bytes)) return failure(err);
  if (::fsync(out.get()) != 0) return failure(errno);
  if (int err = out.close()) return failure(err);
  return rename_into_place(temporary, target);
}

std::expected<void, std::string> replace_flushed(const fs::path& target, const fs::path& temporary,
                                                 std::string_view bytes) {
  ::unlink(temporary.c_str());  // a leftover of an earlier attempt; failing here shows below
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failure(errno);
  Descriptor out(fd);
  auto abandon = [&](int err) {
    if (out.get() >= 0) out.close();
    ::unlink(temporary.c_str());
    return failure(err);
  };
  if (int err = write_all(out.get(), bytes)) return abandon(err);
  if (::fsync(out.get()) != 0) return abandon(errno);
  if (int err = out.close()) return abandon(err);
  return rename_into_place(temporary, target);
}

std::expected<void, std::string> remove_file(const fs::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return failure(errno);
  return {};
}

std::expected<void, std::string> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && ec.value() != ENOENT) return failure(ec.value());
  return {};
}

std::unique_lock<std::mutex> lock_writes_of(const fs::path& target) {
  // A fixed set of locks shared out by the target's name: writes of one file always meet on
  // the same lock, writes of different files rarely do.
  static std::array<std::mutex, 32> locks;
  std::size_t slot = std::hash<std::string>{}(target.native()) % locks.size();
  return std::unique_lock<std::mutex>(locks[slot]);
}

}  // namespace exam::files
