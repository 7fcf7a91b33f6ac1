#include "core/atomic_file.hpp"

#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/crypto.hpp"
#include "core/random.hpp"
#include "platform/files.hpp"

namespace core {

namespace {

namespace files = platform::files;

std::string describe(const std::error_code& err) {
  std::string text = err.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path,
                                     const std::error_code& err) {
  return std::unexpected(fmt::format("{} {}: {}", what, path.string(), describe(err)));
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) { files::sync_folder(folder); }

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  if (!target.has_filename()) return std::unexpected(fmt::format("{} does not name a file", target.string()));
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";

  std::filesystem::path temporary;
  files::Result<files::File> opened = std::unexpected(std::error_code());
  // A clash with a name left by an earlier crash is all but impossible; a few tries settle it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    temporary = folder / fmt::format("{}.{}.tmp", target.filename().string(), to_hex(random_array<8>()));
    opened = files::File::open(temporary, files::Mode::create_new);
    if (opened || !files::is_taken(opened.error())) break;
  }
  if (!opened) return failure("could not create a temporary file in", folder, opened.error());

  files::File& file = *opened;
  auto abandon = [&](std::string_view what, const std::error_code& err) {
    if (file.is_open()) (void)file.close();
    (void)files::remove(temporary);
    return failure(what, temporary, err);
  };
  if (auto written = file.write_all(bytes); !written) return abandon("could not write", written.error());
  if (auto flushed = file.flush(); !flushed) return abandon("could not flush to disk", flushed.error());
  if (auto closed = file.close(); !closed) return abandon("could not close", closed.error());
  if (auto renamed = files::rename(temporary, target); !renamed) {
    (void)files::remove(temporary);
    return failure("could not replace", target, renamed.error());
  }
  files::sync_folder(folder);
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto file = files::File::open(path, files::Mode::read);
  if (!file) return failure("could not open", path, file.error());
  auto content = file->read_rest();
  if (!content) return failure("could not read", path, content.error());
  return std::move(*content);
}

}  // namespace core
