#pragma once

// The requests a recording stretch sends to the recording service, all under the stretch's
// SessionContext: one operation that sends them and classifies their failures, and the
// builders of their bodies. The bodies are JSON objects whose keys go out in byte order of
// their names; `applicationId` always comes from the context.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "net/brand.hpp"
#include "net/recording_error.hpp"
#include "record/session_answers.hpp"

namespace net {
class Net;
}

namespace record::upload {

inline constexpr std::string_view kRecordingBase = "/api/file/recording/v1";

// The request context of one stretch: made once, shared read-only by the stretch's tasks.
struct SessionContext {
  std::string application_id;
  // The grant secret of a camera lent by a second computer; sent as the recording token.
  std::optional<std::string> credential;
  std::shared_ptr<net::Net> net;
  net::Brand brand = net::kSvoBrand;

  net::RecordingCallContext call_context() const { return {brand, credential}; }
};

using SessionResult = std::expected<nlohmann::json, net::RecordingCallError>;

// How long a request may wait for its answer: the service client's general 30 s, or the
// patient 120 s (net::ApiClient::kPatientTimeout) of a call the service may take long over.
enum class Wait { general, patient };

// Sends one request to the brand's portal: with the credential as the recording token when
// the context has one, else with the tenant session's bearer token. The answer's JSON as it
// came, or the failure's class (some classes also leave a line on standard error).
boost::asio::awaitable<SessionResult> session_request(const SessionContext& context, std::string method,
                                                      std::string path, nlohmann::json body, Wait wait = Wait::general);

// The close hint: at most 8 session ids.
nlohmann::json session_ids_body(const SessionContext& context, const std::vector<std::string>& session_ids);

// One part of a parts report.
struct ReportEntry {
  std::uint32_t n = 0;
  std::string etag;
  std::uint64_t bytes = 0;
  friend bool operator==(const ReportEntry&, const ReportEntry&) = default;
};

// The parts report: at most 50 entries.
nlohmann::json report_parts_body(const SessionContext& context, std::string_view session_id,
                                 const std::vector<ReportEntry>& entries);

// The part presign: at most 8 part numbers.
nlohmann::json presign_parts_body(const SessionContext& context, std::string_view session_id,
                                  const std::vector<std::uint32_t>& part_numbers);

// The frame-bundle presign, with the bundle's size as recorded for it.
nlohmann::json presign_bundle_body(const SessionContext& context, std::string_view session_id, std::uint64_t seq,
                                   std::uint64_t bytes);

// The finalize. With a capture end it carries `capturedUntil` and `clientNow`, the clock when
// the body is built (0 before 1970); without one only the two ids.
nlohmann::json session_close_body(const SessionContext& context, std::string_view session_id,
                                  std::optional<std::int64_t> captured_until, std::int64_t client_now_ms);
nlohmann::json session_close_body(const SessionContext& context, std::string_view session_id,
                                  std::optional<std::int64_t> captured_until);

using FinalizeResult = std::expected<FinalizeResponse, net::RecordingCallError>;

// POST "/session/finalize" with the body; an answer that does not read as a FinalizeResponse
// is fatal with the reader's text. The service puts the stored parts together before it
// answers, which can take well over the general 30 s for a long recording: the request waits
// the patient 120 s, so a finalize the service is still working on is not cut, taken for
// "offline" and sent again every 60 s. A caller with a deadline of its own keeps it.
boost::asio::awaitable<FinalizeResult> finalize_session(const SessionContext& context, nlohmann::json body);

// The full path of a recording-service call.
std::string recording_path(std::string_view call);

}  // namespace record::upload
