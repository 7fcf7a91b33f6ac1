// The parts of the file primitives that need nothing but the standard library.
#include "base/files.hpp"

#include <utility>

namespace platform::files {

namespace fs = std::filesystem;

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) (void)close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (is_open()) (void)close();
}

bool File::is_open() const { return handle_ != -1; }

Result<std::string> File::read_rest() {
  std::string content;
  if (auto length = size(); length && *length > 0 && *length < content.max_size()) {
    content.reserve(static_cast<std::size_t>(*length));
  }
  char buffer[64 * 1024];
  for (;;) {
    auto n = read_some(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return content;
    content.append(buffer, *n);
  }
}

Result<std::vector<fs::path>> list(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

fs::path nearest_existing(fs::path at) {
  std::error_code ec;
  while (!at.empty() && !fs::exists(at, ec) && at.has_parent_path() && at.parent_path() != at) at = at.parent_path();
  return at;
}

}  // namespace platform::files
