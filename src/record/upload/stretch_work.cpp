#include "record/upload/stretch_work.hpp"

#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"

namespace record::upload {

boost::asio::awaitable<FileRead> read_whole_file(std::filesystem::path path) {
  auto job = [path = std::move(path)]() -> FileRead {
    auto bytes = core::read_file(path);
    if (bytes) return FileRead{FileRead::End::read, std::move(*bytes)};
    // A file that is not there stays gone, but any other failure may pass: the file then
    // still holds recorded bytes and must not be given up for it.
    std::error_code ec;
    const bool gone = std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
    return FileRead{gone ? FileRead::End::missing : FileRead::End::failed, {}};
  };
  auto done = co_await core::spawn_blocking(std::move(job));
  if (!done) co_return FileRead{};
  co_return std::move(*done);
}

}  // namespace record::upload
