#include "net/net.hpp"

#include "core/json/writer.hpp"
#include "platform/paths.hpp"

namespace net {

std::expected<std::shared_ptr<Net>, ApiError> Net::create(std::filesystem::path data_dir, NetOptions options) {
  DeviceIdentity identity = DeviceIdentity::load(data_dir);
  ApiClientOptions api_options;
  if (options.api) {
    api_options = std::move(*options.api);
  } else {
    auto built = ApiClientOptions::from_build();
    if (!built) return std::unexpected(built.error());
    api_options = std::move(*built);
  }
  if (!api_options.clock) api_options.clock = options.clock;
  auto api = ApiClient::create(identity.device_id, std::string(kVersionText), std::move(api_options));
  if (!api) return std::unexpected(api.error());
  std::shared_ptr<Net> net(new Net());
  net->api_ = std::move(*api);
  net->data_dir_ = std::move(data_dir);
  net->hosts_ = std::move(options.hosts);
  net->identity = std::move(identity);
  net->store_ = options.credential_store ? std::move(options.credential_store) : system_credential_store();
  net->clock_ = options.clock ? std::move(options.clock) : core::system_clock();
  net->exam_log_ = dropping_exam_log();
  return net;
}

std::shared_ptr<ExamLogSink> Net::exam_log() const {
  std::lock_guard lock(hooks_mutex_);
  return exam_log_;
}

void Net::set_exam_log(std::shared_ptr<ExamLogSink> sink) {
  std::lock_guard lock(hooks_mutex_);
  exam_log_ = sink ? std::move(sink) : dropping_exam_log();
}

SignOutNeighbours Net::sign_out_neighbours() const {
  std::lock_guard lock(hooks_mutex_);
  return sign_out_neighbours_;
}

void Net::edit_sign_out_neighbours(const std::function<void(SignOutNeighbours&)>& edit) {
  std::lock_guard lock(hooks_mutex_);
  edit(sign_out_neighbours_);
}

std::expected<std::shared_ptr<Net>, ApiError> net_state_setup(const platform::PathResolver& paths, NetOptions options) {
  auto dir = paths.data_dir();
  if (!dir) return std::unexpected(ApiError::storage(dir.error()));
  return Net::create(std::move(*dir), std::move(options));
}

nlohmann::json ClockOffset::to_json() const { return {{"offsetMs", offset_ms}, {"synced", synced}}; }

std::string ClockOffset::serialize() const {
  core::json::Writer w;
  w.begin_object();
  w.key("offsetMs");
  w.signed_int(offset_ms);
  w.key("synced");
  w.boolean(synced);
  w.end_object();
  return w.take();
}

ClockOffset clock_offset_ms(const Net& net) {
  const ServerClock& clock = net.api().clock();
  // The offset is stored before the flag: read the flag first so a synced answer never
  // carries the offset from before the first measurement.
  bool synced = clock.synced();
  return ClockOffset{clock.offset_ms(), synced};
}

}  // namespace net
