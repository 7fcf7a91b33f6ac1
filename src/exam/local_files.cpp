#include "exam/local_files.hpp"

#include <array>
#include <functional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/json/reasons.hpp"
#include "platform/files.hpp"

namespace exam::files {

namespace fs = std::filesystem;

namespace {

namespace files = platform::files;

std::unexpected<std::string> failure(int code) { return std::unexpected(os_error_text(code)); }
std::unexpected<std::string> failure(const std::error_code& ec) { return failure(ec.value()); }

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
  if (auto renamed = files::rename(temporary, target); !renamed) return failure(renamed.error());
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
  auto in = files::File::open(file, files::Mode::read);
  if (!in) {
    if (files::is_missing(in.error())) return std::optional<std::string>{};
    return failure(in.error());
  }
  auto text = in->read_rest();
  if (!text) return failure(text.error());
  if (!is_utf8(*text)) return std::unexpected(std::string(kNotUtf8));
  return std::optional<std::string>{std::move(*text)};
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return failure(ec.value());
  return {};
}

std::expected<void, std::string> replace_through(const fs::path& target, const fs::path& temporary,
                                                 std::string_view bytes) {
  auto out = files::File::open(temporary, files::Mode::replace);
  if (!out) return failure(out.error());
  if (auto written = out->write_all(bytes); !written) return failure(written.error());
  if (auto flushed = out->flush(); !flushed) return failure(flushed.error());
  if (auto closed = out->close(); !closed) return failure(closed.error());
  return rename_into_place(temporary, target);
}

std::expected<void, std::string> replace_flushed(const fs::path& target, const fs::path& temporary,
                                                 std::string_view bytes) {
  (void)files::remove(temporary);  // a leftover of an earlier attempt; failing here shows below
  auto opened = files::File::open(temporary, files::Mode::create_new);
  if (!opened) return failure(opened.error());
  files::File& out = *opened;
  auto abandon = [&](const std::error_code& err) {
    if (out.is_open()) (void)out.close();
    (void)files::remove(temporary);
    return failure(err);
  };
  if (auto written = out.write_all(bytes); !written) return abandon(written.error());
  if (auto flushed = out.flush(); !flushed) return abandon(flushed.error());
  if (auto closed = out.close(); !closed) return abandon(closed.error());
  return rename_into_place(temporary, target);
}

std::expected<void, std::string> remove_file(const fs::path& file) {
  if (auto removed = files::remove(file); !removed) return failure(removed.error());
  return {};
}

std::expected<void, std::string> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (ec && !files::is_missing(ec)) return failure(ec);
  return {};
}

std::unique_lock<std::mutex> lock_writes_of(const fs::path& target) {
  // A fixed set of locks shared out by the target's name: writes of one file always meet on
  // the same lock, writes of different files rarely do.
  static std::array<std::mutex, 32> locks;
  std::size_t slot = std::hash<fs::path::string_type>{}(target.native()) % locks.size();
  return std::unique_lock<std::mutex>(locks[slot]);
}

}  // namespace exam::files
