/*
 * Puts bytes on the disk under a final name, in one of two orders, and reads whole files back.
 * Both writers start from open_temporary, which yields an open file and its path, and send write
 * failures through abandon. One flushes and closes before the rename, so the name never points at
 * unflushed bytes; the other renames first and flushes through the still open handle. Errors
 * travel as text built by failure.
 */
#include "core/atomic_file.hpp"

#include <cctype>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.hpp"
#include "core/crypto.hpp"
#include "core/random.hpp"

namespace core {

namespace {

namespace files = platform::files;

std::string describe(const std::error_code& err) {
  std::string text = err.message();
  // tolower takes an int that must fit an unsigned char, so a byte above 127 goes through the cast
  // first.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::unexpected<std::string> failure(std::string_view what, const std::filesystem::path& path,
                                     const std::error_code& err) {
  return std::unexpected(fmt::format("{} {}: {}", what, path.string(), describe(err)));
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) { files::sync_folder(folder); }

namespace {

struct Temporary {
  std::filesystem::path folder, path;
  files::File file;
};

// A new temporary file beside `target`, with a name no other write shares.
std::expected<Temporary, std::string> open_temporary(const std::filesystem::path& target) {
  if (!target.has_filename()) return std::unexpected(fmt::format("{} does not name a file", target.string()));
  Temporary t;
  t.folder = target.parent_path();
  // A bare name such as notes.json has an empty parent path; the current folder stands in, both
  // for the join below and for the folder sync later.
  if (t.folder.empty()) t.folder = ".";
  files::Result<files::File> opened = std::unexpected(std::error_code());
  // A clash with a name left by an earlier crash is all but impossible; a few tries settle it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    t.path = t.folder / fmt::format("{}.{}.tmp", target.filename().string(), to_hex(random_array<8>()));
    opened = files::File::open(t.path, files::Mode::create_new);
    // Only a taken name earns another try with fresh random digits; success or a different error
    // ends the loop at once.
    if (opened || !files::is_taken(opened.error())) break;
  }
  if (!opened) return failure("could not create a temporary file in", t.folder, opened.error());
  t.file = std::move(*opened);
  return t;
}

std::unexpected<std::string> abandon(Temporary& t, std::string_view what, const std::error_code& err) {
  // Closed before the removal, since some systems refuse to delete an open file. Failures of this
  // clean-up are dropped so that the caller hears the first error.
  if (t.file.is_open()) (void)t.file.close();
  (void)files::remove(t.path);
  return failure(what, t.path, err);
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::function<void()>& whole) {
  auto opened = open_temporary(target);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Temporary& t = *opened;
  if (auto written = t.file.write_all(bytes); !written) return abandon(t, "could not write", written.error());
  if (auto flushed = t.file.flush(); !flushed) return abandon(t, "could not flush to disk", flushed.error());
  if (auto closed = t.file.close(); !closed) return abandon(t, "could not close", closed.error());
  if (whole) whole();
  // The file is already closed here, so removing it is enough, and the text names the target
  // rather than the temporary.
  if (auto renamed = files::rename(t.path, target); !renamed) {
    (void)files::remove(t.path);
    return failure("could not replace", target, renamed.error());
  }
  files::sync_folder(t.folder);
  return {};
}

std::expected<void, std::string> write_new_file_placed_first(const std::filesystem::path& target,
                                                             std::string_view bytes,
                                                             const std::function<void()>& placed) {
  auto opened = open_temporary(target);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Temporary& t = *opened;
  if (auto written = t.file.write_all(bytes); !written) return abandon(t, "could not write", written.error());
  // Renamed while still open (both backends allow it), so the flush below is of this file.
  if (auto renamed = files::rename(t.path, target); !renamed) return abandon(t, "could not place", renamed.error());
  if (placed) placed();
  // The file already has its final name, so a failed flush does not return at once: the close and
  // the folder sync still run, and the flush error is reported ahead of a close error.
  auto flushed = t.file.flush();
  auto closed = t.file.close();
  files::sync_folder(t.folder);
  if (!flushed) return failure("could not flush to disk", target, flushed.error());
  if (!closed) return failure("could not close", target, closed.error());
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
