#include "record/upload/stretch_work.hpp"

#include "core/atomic_file.hpp"

namespace record::upload {

boost::asio::awaitable<FileRead> read_whole_file(std::filesystem::path path) {
  auto job = [path = std::move(path)]() -> std::optional<std::string> {
    auto bytes = core::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  };
  auto done = co_await core::spawn_blocking(std::move(job));
  if (!done) co_return FileRead{};
  co_return FileRead{true, std::move(*done)};
}

}  // namespace record::upload
