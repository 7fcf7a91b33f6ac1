#include "record/upload/stretch_work.hpp"

#include <array>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "base/files.hpp"
#include "shell/log.hpp"

namespace record::upload {

namespace {

FileOpen open_now(const std::filesystem::path& path) {
  auto unread = [&path] {
    // A file that is not there stays gone, but any other failure may pass: the file then
    // still holds recorded bytes and must not be given up for it.
    std::error_code ec;
    const bool gone = std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
    return FileOpen{gone ? FileOpen::End::missing : FileOpen::End::failed, {}};
  };
  auto opened = platform::files::File::open(path, platform::files::Mode::read);
  if (!opened) return unread();
  auto file = std::make_shared<platform::files::File>(std::move(*opened));
  auto length = file->size();
  if (!length) return unread();
  // Some things open but do not read (a folder in the file's place): found out here, before
  // an address is presigned for bytes that cannot be sent.
  std::array<char, 1> first{};
  auto got = file->read_at(0, first);
  if (!got || (*length > 0 && *got == 0)) return unread();
  // A read that fails later (an I/O error, a file cut short) ends the PUT as a failed send:
  // the part is retried by the back-off and opened again from its start.
  auto read = [file](std::uint64_t at, char* into, std::size_t size) -> std::size_t {
    auto got = file->read_at(at, std::span<char>(into, size));
    return got ? *got : 0;
  };
  return FileOpen{FileOpen::End::opened, net::http::BodyReader{*length, std::move(read)}};
}

}  // namespace

boost::asio::awaitable<FileOpen> open_for_upload(std::filesystem::path path) {
  auto job = [path = std::move(path)]() -> FileOpen { return open_now(path); };
  auto done = co_await core::spawn_blocking(std::move(job));
  if (!done) co_return FileOpen{};
  co_return std::move(*done);
}

void keep_removed(store::Stretch& s) {
  auto kept = store::keep_removed_stretch(s);
  if (kept && !*kept) return;
  shell::log_line("record", kept ? fmt::format("{}: the stretch's folder {} was removed while it was sent; made again "
                                               "so that it is finalised with what storage holds",
                                               s.manifest.session_id, s.dir.string())
                                 : fmt::format("{}: the stretch's folder {} was removed while it was sent and cannot be "
                                               "made again ({})",
                                               s.manifest.session_id, s.dir.string(), kept.error().text));
}

}  // namespace record::upload
