#include "record/upload/session_request.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/time.hpp"
#include "net/authorised.hpp"
#include "net/net.hpp"

namespace record::upload {

namespace {

template <typename T>
std::vector<T> first(const std::vector<T>& items, std::size_t limit) {
  return {items.begin(), items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), limit))};
}

}  // namespace

std::string recording_path(std::string_view call) { return std::string(kRecordingBase) + std::string(call); }

boost::asio::awaitable<SessionResult> session_request(const SessionContext& context, std::string method,
                                                      std::string path, nlohmann::json body, Wait wait) {
  net::BrandRequest request;
  request.brand = context.brand;
  request.method = std::move(method);
  request.path = std::move(path);
  request.body = std::move(body);
  request.recording_token = context.credential;
  request.patient = wait == Wait::patient;
  auto answer = co_await net::send_authorised(*context.net, std::move(request));
  if (answer) co_return std::move(*answer);
  co_return std::unexpected(net::session_error_message(context.call_context(), std::move(answer.error())));
}

nlohmann::json session_ids_body(const SessionContext& context, const std::vector<std::string>& session_ids) {
  return {{"applicationId", context.application_id}, {"sessionIds", first(session_ids, 8)}};
}

nlohmann::json report_parts_body(const SessionContext& context, std::string_view session_id,
                                 const std::vector<ReportEntry>& entries) {
  nlohmann::json parts = nlohmann::json::array();
  for (const auto& e : first(entries, 50)) parts.push_back({{"bytes", e.bytes}, {"etag", e.etag}, {"n", e.n}});
  return {{"applicationId", context.application_id}, {"parts", std::move(parts)}, {"sessionId", session_id}};
}

nlohmann::json presign_parts_body(const SessionContext& context, std::string_view session_id,
                                  const std::vector<std::uint32_t>& part_numbers) {
  return {
      {"applicationId", context.application_id}, {"partNumbers", first(part_numbers, 8)}, {"sessionId", session_id}};
}

nlohmann::json presign_bundle_body(const SessionContext& context, std::string_view session_id, std::uint64_t seq,
                                   std::uint64_t bytes) {
  return {{"applicationId", context.application_id}, {"bundleSeq", seq}, {"bytes", bytes}, {"sessionId", session_id}};
}

nlohmann::json session_close_body(const SessionContext& context, std::string_view session_id,
                                  std::optional<std::int64_t> captured_until, std::int64_t client_now_ms) {
  nlohmann::json body{{"applicationId", context.application_id}, {"sessionId", session_id}};
  if (captured_until) {
    body["capturedUntil"] = *captured_until;
    body["clientNow"] = static_cast<std::uint64_t>(std::max<std::int64_t>(client_now_ms, 0));
  }
  return body;
}

nlohmann::json session_close_body(const SessionContext& context, std::string_view session_id,
                                  std::optional<std::int64_t> captured_until) {
  return session_close_body(context, session_id, captured_until, core::system_clock()->unix_ms());
}

boost::asio::awaitable<FinalizeResult> finalize_session(const SessionContext& context, nlohmann::json body) {
  auto answer =
      co_await session_request(context, "POST", recording_path("/session/finalize"), std::move(body), Wait::patient);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto read = core::json::from_value<FinalizeResponse>(*answer);
  if (!read)
    co_return std::unexpected(net::RecordingCallError{net::RecordingCallError::Kind::fatal, read.error().reason});
  co_return std::move(*read);
}

}  // namespace record::upload
