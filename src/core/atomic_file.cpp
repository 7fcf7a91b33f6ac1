#include "core/atomic_file.hpp"

#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/descriptor.hpp"
#include "core/random.hpp"

namespace core {

namespace {

std::string describe(int err) {
  std::string text = std::error_code(err, std::generic_category()).message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path, int err) {
  return std::unexpected(fmt::format("{} {}: {}", what, path.string(), describe(err)));
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  if (!target.has_filename()) return std::unexpected(fmt::format("{} does not name a file", target.string()));
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path temporary;
  int fd = -1;
  // A clash with a name left by an earlier crash is all but impossible; a few tries settle it.
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    temporary = folder / fmt::format("{}.{}.tmp", target.filename().string(), to_hex(random_array<8>()));
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failure("could not create a temporary file in", folder, errno);

  Descriptor file(fd);
  auto abandon = [&](std::string_view what, int err) {
    if (file.get() >= 0) file.close();
    ::unlink(temporary.c_str());
    return failure(what, temporary, err);
  };
  if (int err = write_all(file.get(), bytes)) return abandon("could not write", err);
  if (::fsync(file.get()) != 0) return abandon("could not flush to disk", errno);
  if (int err = file.close()) return abandon("could not close", err);
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(temporary.c_str());
    return failure("could not replace", target, err);
  }
  sync_folder(folder);
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("could not open", path, errno);
  Descriptor file(fd);
  std::string content;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("could not read", path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace core
