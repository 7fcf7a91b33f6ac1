#include "exam/log/telemetry.hpp"

#include <cctype>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/uuid.hpp"
#include "net/net.hpp"

namespace exam {

ExamLog::ExamLog(std::filesystem::path root_folder, std::shared_ptr<net::Net> service, std::string launch_text,
                 ThreadStarter start, std::shared_ptr<const core::Clock> time)
    : root(std::move(root_folder)),
      launch(std::move(launch_text)),
      launch_id(launch_id_of(launch)),
      device_id(service ? service->api().device_id() : std::string()),
      clock(std::move(time)),
      started(clock->mono_now()),
      net(std::move(service)),
      worker(std::move(start)) {}

std::shared_ptr<ExamLog> ExamLog::create(std::filesystem::path root, std::shared_ptr<net::Net> net, std::string launch,
                                         std::shared_ptr<const core::Clock> clock) {
  return create(std::move(root), std::move(net), std::move(launch), start_disk_thread, std::move(clock));
}

std::shared_ptr<ExamLog> ExamLog::create(std::filesystem::path root, std::shared_ptr<net::Net> net, std::string launch,
                                         ThreadStarter start, std::shared_ptr<const core::Clock> clock) {
  return std::shared_ptr<ExamLog>(
      new ExamLog(std::move(root), std::move(net), std::move(launch), std::move(start), std::move(clock)));
}

void ExamLog::install_sink(LineSink sink) {
  auto shared = std::make_shared<const LineSink>(std::move(sink));
  sink_.with([&](auto& slot) { slot = std::move(shared); });
}

std::shared_ptr<const LineSink> ExamLog::sink_copy() { return sink_.copy(); }

std::int64_t ExamLog::mono_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock->mono_now() - started).count();
}

const std::string& launch_uuid() {
  static const std::string text = core::uuid_v4_string();
  return text;
}

void launch_identity_init() { (void)launch_uuid(); }

std::string launch_id_of(std::string_view launch) {
  std::string id = keep_hex_digits(launch, 16);
  if (id.size() < 4) return "launch0000000000";
  return id;
}

std::string keep_hex_digits(std::string_view text, std::size_t limit) {
  std::string out;
  for (char c : text) {
    if (out.size() >= limit) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) out.push_back(c);
  }
  return out;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                                   const std::function<void()>& whole) {
  if (auto folder = target.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      std::string reason = ec.message();
      if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
      return std::unexpected(fmt::format("could not create the folder {}: {}", folder.string(), reason));
    }
  }
  return core::write_file_atomic(target, bytes, whole);
}

}  // namespace exam
